#include "platform/firebird/Services.h"

#include <vector>

#include "platform/firebird/Internal.h"

namespace fb {

using namespace Firebird;
using internal::Master;
using internal::Status;
using internal::Translate;
using internal::Util;

namespace {

// Runs one service action to its end, handing what it sends to `sink` when there is one. The
// service manager reports an action's failure in the status of the query that finds it
// finished.
void RunService(const ServiceTarget& target, IXpbBuilder* start, const BackupSink* sink) {
  Status st;
  IXpbBuilder* attach = nullptr;
  IService* service = nullptr;
  IProvider* provider = Master()->getDispatcher();
  try {
    attach = Util()->getXpbBuilder(&st, IXpbBuilder::SPB_ATTACH, nullptr, 0);
    if (!target.user.empty()) attach->insertString(&st, isc_spb_user_name, target.user.c_str());
    if (!target.password.empty())
      attach->insertString(&st, isc_spb_password, target.password.c_str());
    std::string name = target.host.empty() ? "service_mgr" : target.host + ":service_mgr";
    service = provider->attachServiceManager(&st, name.c_str(), attach->getBufferLength(&st),
                                             attach->getBuffer(&st));
    service->start(&st, start->getBufferLength(&st), start->getBuffer(&st));
    // Each query waits for output: lines (none without verbose) or the streamed backup. An
    // empty answer that is neither truncated nor "not ready" means the action is over.
    const unsigned char items[] = {
        static_cast<unsigned char>(sink ? isc_info_svc_to_eof : isc_info_svc_line)};
    // As large as an answer can be: its length is 16 bits (64 KiB came back truncated and
    // empty), and through a Firebird server every answer is a round trip (65,000 bytes took
    // half the time of 32 KiB for a 60 MB backup).
    std::vector<unsigned char> out(65000);
    for (;;) {
      service->query(&st, 0, nullptr, sizeof items, items, static_cast<unsigned>(out.size()),
                     out.data());
      const unsigned char* p = out.data();
      if (*p == isc_info_end) break;
      // Anything else would end the loop early and pass a short backup off as whole.
      if (*p != items[0]) throw Error("The service manager sent an unexpected answer");
      unsigned length = static_cast<unsigned>(p[1]) | (static_cast<unsigned>(p[2]) << 8);
      if (length > out.size() - 4) throw Error("The service manager sent a malformed answer");
      if (length > 0 && sink) (*sink)(p + 3, length);
      const unsigned char next = p[3 + length];
      if (length == 0 && next != isc_info_truncated && next != isc_info_data_not_ready) break;
    }
    service->detach(&st);
    service = nullptr;
    attach->dispose();
    provider->release();
  } catch (const FbException& e) {
    Error error = Translate(e);
    if (service) service->release();
    if (attach) attach->dispose();
    provider->release();
    throw error;
  } catch (...) {
    if (service) service->release();
    if (attach) attach->dispose();
    provider->release();
    throw;
  }
}

IXpbBuilder* StartBuilder(unsigned char action) {
  Status st;
  try {
    IXpbBuilder* b = Util()->getXpbBuilder(&st, IXpbBuilder::SPB_START, nullptr, 0);
    b->insertTag(&st, action);
    return b;
  } catch (const FbException& e) {
    throw Translate(e);
  }
}

void RunAction(const ServiceTarget& target, IXpbBuilder* start, const BackupSink* sink = nullptr) {
  try {
    RunService(target, start, sink);
  } catch (...) {
    start->dispose();
    throw;
  }
  start->dispose();
}

}  // namespace

ServiceTarget TargetOf(const std::string& attach, std::string& path) {
  ServiceTarget target;
  auto colon = attach.find(':');
  if (colon == std::string::npos || colon <= 1) {
    path = attach;
    return target;
  }
  target.host = attach.substr(0, colon);
  path = attach.substr(colon + 1);
  return target;
}

void BackupDatabase(const ServiceTarget& target, const std::string& database,
                    const BackupSink& sink) {
  IXpbBuilder* b = StartBuilder(isc_action_svc_backup);
  try {
    Status st;
    b->insertString(&st, isc_spb_dbname, database.c_str());
    b->insertString(&st, isc_spb_bkp_file, "stdout");
  } catch (const FbException& e) {
    b->dispose();
    throw Translate(e);
  }
  RunAction(target, b, &sink);
}

void RestoreDatabase(const ServiceTarget& target, const std::string& backup_file,
                     const std::string& database) {
  IXpbBuilder* b = StartBuilder(isc_action_svc_restore);
  try {
    Status st;
    b->insertString(&st, isc_spb_bkp_file, backup_file.c_str());
    b->insertString(&st, isc_spb_dbname, database.c_str());
    b->insertInt(&st, isc_spb_options, isc_spb_res_create);
  } catch (const FbException& e) {
    b->dispose();
    throw Translate(e);
  }
  RunAction(target, b);
}

}  // namespace fb
