// Two server processes on one Firebird server behind HAProxy (the shipped configuration), with
// sessions that write change sets meant to conflict, while one instance is killed and the other
// drained and restarted.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include "tests/reliability/Reliability.h"
#include "tests/support/RpcClient.h"
#include "tests/support/TestDatabase.h"

using namespace testing_support;
using namespace reliability;

namespace {

// HAProxy in the foreground on the shipped configuration; killed when the object goes.
class Balancer {
 public:
  Balancer(const std::map<std::string, std::string>& env, const std::string& log) {
    pid_ = fork();
    if (pid_ == 0) {
      for (const auto& [name, value] : env) setenv(name.c_str(), value.c_str(), 1);
      int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
      dup2(fd, 1);
      dup2(fd, 2);
      for (int i = 3; i < 65536; ++i) close(i);
      execlp("haproxy", "haproxy", "-db", "-f", ORVALIS_HAPROXY_CONFIG,
             static_cast<char*>(nullptr));
      _exit(127);
    }
  }
  ~Balancer() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  Balancer(const Balancer&) = delete;
  Balancer& operator=(const Balancer&) = delete;

 private:
  pid_t pid_ = -1;
};

std::string FileText(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

constexpr int kHotRows = 4;

// One change set: the hot row rewritten with its own value (two sessions at once on one hot row
// conflict, and all of the set is rolled back), then two rows named after the set.
std::string ChangeSet(int id, const std::string& tag, int hot) {
  const std::string old_hot = "{\"CODIGO\":" + std::to_string(hot) + ",\"DESCRICAO\":\"hot\"}";
  return RequestLine(id, "TProviderMatriz.AS_ApplyUpdates",
                     "{\"ProviderName\":\"DS_ProviderMatriz\",\"MaxErrors\":0,\"Delta\":{\"Rows\":["
                     "{\"Kind\":\"modify\",\"Old\":" +
                         old_hot +
                         ",\"New\":{\"DESCRICAO\":\"hot\"}},"
                         "{\"Kind\":\"insert\",\"New\":{\"DESCRICAO\":\"" +
                         tag + "-a\"}},{\"Kind\":\"insert\",\"New\":{\"DESCRICAO\":\"" + tag +
                         "-b\"}}]}}");
}

std::string Search(int id, const std::string& prefix) {
  return RequestLine(id, "TProviderMatriz.AS_GetRecords",
                     "{\"ProviderName\":\"DS_ProviderMatriz\",\"CommandText\":\"select CODIGO, "
                     "DESCRICAO from cad_matriz where DESCRICAO starting with '" +
                         prefix + "'\"}");
}

// "t3-17-a" -> "t3-17"; rows per change set.
std::map<std::string, int> RowsPerSet(const std::vector<std::string>& descriptions) {
  std::map<std::string, int> sets;
  for (const std::string& d : descriptions)
    if (d.size() > 2) ++sets[d.substr(0, d.size() - 2)];
  return sets;
}

struct Session {
  std::set<std::string> committed, failed, cut;
  std::vector<std::string> wrong;  // replies that were wrong: what they were
  int reconnects = 0, searches = 0;
};

// A client of the balancer: change sets back to back, a search of its own sets every fourth
// request; a closed connection is reconnected.
void RunSession(int s, uint16_t port, Clock::time_point end, Session& out) {
  std::unique_ptr<RpcClient> conn;
  const std::string prefix = "t" + std::to_string(s) + "-";
  for (int n = 0; Clock::now() < end && n < 100000; ++n) {
    if (!conn) {
      try {
        conn = std::make_unique<RpcClient>(port);
        ++out.reconnects;
      } catch (const std::exception&) {
        std::this_thread::sleep_for(100ms);
        continue;
      }
    }
    const bool search = n % 4 == 3;
    const std::string tag = prefix + std::to_string(n);
    std::string reply;
    try {
      conn->SendRaw(search ? Search(n, prefix) : ChangeSet(n, tag, 1 + (s + n) % kHotRows));
      reply = conn->ReadLine(60000);
    } catch (const std::exception& e) {
      // A send to a connection already closed; a reply that never came is a fault.
      if (std::string(e.what()) != "send failed") out.wrong.push_back(tag + ": " + e.what());
    }
    if (reply.empty()) {
      if (!search) out.cut.insert(tag);
      conn.reset();
      continue;
    }
    rapidjson::Document d;
    d.Parse(reply.c_str());
    if (d.HasParseError() || !d.IsObject() || !d.HasMember("id") || !d["id"].IsInt() ||
        d["id"].GetInt() != n) {
      out.wrong.push_back(tag + ": " + reply.substr(0, 200));
      continue;
    }
    if (!d.HasMember("result")) {
      if (!search) out.failed.insert(tag);
      continue;
    }
    const rapidjson::Value& r = d["result"];
    if (!search) {
      bool ok = r.IsObject() && r.HasMember("ErrorCount") && r["ErrorCount"].GetInt() == 0;
      (ok ? out.committed : out.failed).insert(tag);
      continue;
    }
    // What the search shows of this session's sets agrees with what it was told.
    ++out.searches;
    std::vector<std::string> found;
    for (const auto& row : RowsOf(r)) found.push_back(row.at(1));
    for (const auto& [set, rows] : RowsPerSet(found)) {
      if (rows != 2)
        out.wrong.push_back("search shows " + std::to_string(rows) + " rows of " + set);
      if (out.failed.count(set)) out.wrong.push_back("search shows the failed " + set);
    }
    std::set<std::string> shown;
    for (const auto& [set, rows] : RowsPerSet(found)) shown.insert(set);
    for (const std::string& set : out.committed)
      if (!shown.count(set)) out.wrong.push_back("search misses the committed " + set);
  }
}

// The client process ids of the Firebird server's user attachments but the asker's own.
std::multiset<int64_t> AttachedPids(const TestDatabase& db) {
  std::multiset<int64_t> pids;
  for (const std::string& line :
       db.Lines("select coalesce(mon$remote_pid, 0) from mon$attachments where mon$system_flag = "
                "0 and mon$attachment_id <> current_connection"))
    pids.insert(std::stoll(line));
  return pids;
}

TEST(Balancer, KilledAndDrainedInstancesLoseNoAnsweredChangeSetAndLeaveNoHalfOfAny) {
  TestDatabase db(TestDatabase::Mode::Server);
  db.Run("execute block as declare i int = 1; begin while (i <= " + std::to_string(kHotRows) +
         ") do begin insert into cad_matriz (DESCRICAO) values ('hot'); i = i + 1; end end");
  ASSERT_EQ(db.Lines("select max(CODIGO) from cad_matriz")[0], std::to_string(kHotRows));

  const uint16_t tcp_a = FreePort(), web_a = FreePort(), tcp_b = FreePort(), web_b = FreePort();
  const uint16_t proxy = FreePort(), proxy_web = FreePort();
  auto options = [&](uint16_t tcp, uint16_t web) {
    return ServerProcess::Options{.database = db.AttachString(),
                                  .password = db.Password(),
                                  .port = tcp,
                                  .web_port = web,
                                  .args = {"--drain-seconds", "10"}};
  };
  ServerProcess a(options(tcp_a, web_a)), b(options(tcp_b, web_b));
  ASSERT_TRUE(a.Start()) << a.Output();
  ASSERT_TRUE(b.Start()) << b.Output();
  TempDir logs;
  Balancer balancer({{"ORVALIS_LISTEN", "127.0.0.1"},
                     {"ORVALIS_TCP_PORT", std::to_string(proxy)},
                     {"ORVALIS_WEB_PORT", std::to_string(proxy_web)},
                     {"ORVALIS_A", "127.0.0.1"},
                     {"ORVALIS_B", "127.0.0.1"},
                     {"ORVALIS_A_TCP", std::to_string(tcp_a)},
                     {"ORVALIS_B_TCP", std::to_string(tcp_b)},
                     {"ORVALIS_A_WEB", std::to_string(web_a)},
                     {"ORVALIS_B_WEB", std::to_string(web_b)}},
                    logs.path + "/haproxy.log");
  ASSERT_TRUE(WaitUntil([&] { return Answers(proxy, 2s); }, 20s, 100ms))
      << "HAProxy does not pass sessions on:\n"
      << FileText(logs.path + "/haproxy.log");

  constexpr int kSessions = 64;
  const auto start = Clock::now();
  const auto end = start + 60s;
  std::vector<Session> sessions(kSessions);
  std::vector<std::thread> threads;
  for (int s = 0; s < kSessions; ++s)
    threads.emplace_back([&, s] { RunSession(s, proxy, end, sessions[s]); });

  // A dies; comes back; B is drained (its sessions end between requests) and comes back.
  std::this_thread::sleep_until(start + 15s);
  const pid_t killed = a.Pid();
  EXPECT_EQ(a.Signal(SIGKILL, 10s), -1);
  std::this_thread::sleep_until(start + 22s);
  EXPECT_TRUE(a.Start()) << a.Output();
  std::this_thread::sleep_until(start + 32s);
  const auto drain_began = Clock::now();
  EXPECT_EQ(b.Signal(SIGTERM, 30s), 0) << b.Output();
  std::printf("[ measured ] the drained instance ended %.0f ms after SIGTERM\n",
              MillisSince(drain_began));
  std::this_thread::sleep_until(start + 42s);
  EXPECT_TRUE(b.Start()) << b.Output();
  for (auto& t : threads) t.join();

  std::set<std::string> committed, failed, cut;
  int reconnects = 0, searches = 0;
  for (const Session& s : sessions) {
    for (const std::string& w : s.wrong) ADD_FAILURE() << "wrong reply: " << w;
    committed.insert(s.committed.begin(), s.committed.end());
    failed.insert(s.failed.begin(), s.failed.end());
    cut.insert(s.cut.begin(), s.cut.end());
    reconnects += s.reconnects;
    searches += s.searches;
  }
  std::printf(
      "[ observed ] change sets committed %zu, failed %zu, cut %zu; searches %d; "
      "connections %d\n",
      committed.size(), failed.size(), cut.size(), searches, reconnects);
  EXPECT_GT(committed.size(), 0u);
  EXPECT_GT(failed.size(), 0u) << "no change set conflicted";
  EXPECT_GT(reconnects, kSessions) << "no session had to reconnect";

  std::map<std::string, int> stored =
      RowsPerSet(db.Lines("select DESCRICAO from cad_matriz where DESCRICAO starting with 't'"));
  std::vector<std::string> parts =
      db.Lines("select DESCRICAO from cad_matriz where DESCRICAO starting with 't'");
  EXPECT_EQ(std::set<std::string>(parts.begin(), parts.end()).size(), parts.size())
      << "a row stored twice";
  for (const std::string& set : committed) EXPECT_EQ(stored[set], 2) << set;
  for (const std::string& set : failed) EXPECT_EQ(stored.count(set), 0u) << set;
  // A set whose connection was cut may have committed just before its instance died; never
  // half of one.
  int cut_stored = 0;
  for (const auto& [set, rows] : stored) {
    EXPECT_EQ(rows, 2) << set;
    EXPECT_TRUE(committed.count(set) || cut.count(set)) << set << " stored, never sent";
    if (cut.count(set)) ++cut_stored;
  }
  std::printf("[ observed ] cut change sets found committed: %d\n", cut_stored);
  EXPECT_EQ(db.Lines("select count(*) from cad_matriz where DESCRICAO <> 'hot' and DESCRICAO not "
                     "starting with 't'")[0],
            "0");

  // The killed instance's attachments are gone; whatever remains belongs to the living ones.
  const std::set<int64_t> living{a.Pid(), b.Pid()};
  EXPECT_TRUE(WaitUntil(
      [&] {
        for (int64_t pid : AttachedPids(db))
          if (!living.count(pid)) return false;
        return true;
      },
      30s, 200ms))
      << "attachments of another process than the living instances (killed: " << killed << ")";
}

}  // namespace
