// The web face of TServidorOrvalis: its [WEB] settings, its rules over the JSON-RPC session,
// its login through TProviderLogin, its readiness check and its API description.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "model/backup/Backup.Scheduler.h"
#include "platform/datasnap/DSServer.h"
#include "platform/web/WebServer.h"

// The [WEB] section of the ini file; nullopt when the section sets nothing and no port is
// given, which leaves the web face off.
std::optional<web::WebOptions> ReadWebOptions(const std::string& ini_path,
                                              std::optional<uint16_t> port);

// A web server over the started TCP server's classes; throws std::runtime_error when refused.
// With `backups`, it offers POST /api/backup and their figures on /metrics. While `draining`
// holds, /readyz answers not ready and no new web session starts.
std::unique_ptr<web::WebServer> NewWebFace(datasnap::TDSServer& server, web::WebOptions options,
                                           std::function<void(const std::string&)> log,
                                           backup::BackupScheduler* backups = nullptr,
                                           const std::atomic<bool>* draining = nullptr);
