// The server: publishes its server classes when started and serves them over the JSON-RPC
// transport, one module instance per session and server class.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/datasnap/ServerModule.h"
#include "platform/transport/RpcServer.h"

namespace datasnap {

class TDSServer {
 public:
  TDSServer();
  ~TDSServer();  // stops

  // Entries in creation order; added before the server starts.
  void AddServerClass(TDSServerClass entry);
  // Transport settings.
  void SetPort(uint16_t port) { options_.port = port; }
  void SetPoolSize(size_t kept_threads) { options_.kept_threads = kept_threads; }
  // PEM files for TLS on every connection; both empty: plain.
  void SetTls(std::string certificate, std::string private_key) {
    options_.certificate = std::move(certificate);
    options_.private_key = std::move(private_key);
  }

  // Asks every entry for its class, publishes the classes under their names and listens.
  // Starting a started server does nothing. Throws std::runtime_error when the port cannot be
  // bound ("... Address already in use").
  void Start();
  // Closes every connection, which ends every session and destroys its modules.
  void Stop();
  // Stops accepting; each session closes once it has no request left (see RpcServer::Drain).
  void Drain();
  bool Started() const;
  uint16_t Port() const;
  // Names of the published server classes, in publishing order.
  std::vector<std::string> Published() const;
  // A session over the published classes for another face (the web face); null while stopped.
  std::unique_ptr<transport::SessionHandler> NewSession() const;
  size_t SessionCount() const;  // open TCP connections

 private:
  class Session;
  mutable std::mutex mutex_;
  std::vector<TDSServerClass> entries_;
  std::shared_ptr<const std::vector<TPersistentClass>> published_;
  transport::ServerOptions options_;
  std::unique_ptr<transport::RpcServer> transport_;
};

}  // namespace datasnap
