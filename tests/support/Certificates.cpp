/*
 * Makes certificate and key files for tests by running the openssl command in a temporary folder
 * that lives as long as the Certificates object. Make builds a self-signed certificate directly
 * with req. For an expired one, it writes a small CA configuration and signs a request with fixed
 * past dates.
 */
#include "tests/support/Certificates.h"

#include <stdlib.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace testing_support {
namespace {

void Run(const std::string& command) {
  // Appending 2>&1 sends openssl's error text through the pipe, so it ends up in the exception.
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (!pipe) throw std::runtime_error("cannot run: " + command);
  std::string out;
  std::array<char, 4096> buf;
  size_t n;
  while ((n = fread(buf.data(), 1, buf.size(), pipe)) > 0) out.append(buf.data(), n);
  // Any nonzero status from pclose, including a command the shell could not find, throws with all
  // the captured output.
  if (pclose(pipe) != 0) throw std::runtime_error("command failed: " + command + "\n" + out);
}

}  // namespace

Certificates::Certificates() {
  // mkdtemp replaces the XXXXXX in place, so pattern then holds the new folder's name.
  char pattern[] = "/tmp/orvalis-certs-XXXXXX";
  if (!mkdtemp(pattern)) throw std::runtime_error("cannot make a temporary folder");
  folder = pattern;
}

Certificates::~Certificates() {
  std::error_code ec;
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::filesystem::remove_all(folder, ec);
}

Certificate Certificates::Make(const std::string& name, const std::string& subject_alt_name,
                               bool expired) {
  const std::string base = folder + "/" + name;
  Certificate c{base + ".crt", base + ".key"};
  const std::string subject =
      " -subj /CN=" + subject_alt_name.substr(subject_alt_name.find(':') + 1) +
      " -addext subjectAltName=" + subject_alt_name;
  if (!expired) {
    Run("openssl req -x509 -newkey rsa:2048 -nodes -days 1" + subject + " -keyout " +
        c.private_key + " -out " + c.certificate);
    return c;
  }
  // `req` makes no certificate that has already ended; `ca` takes the dates as given.
  const std::string db = base + ".db";
  // The ca command reads an existing, empty index file and a serial file to number the
  // certificate.
  std::ofstream{db};
  std::ofstream(base + ".serial") << "01\n";
  std::ofstream(base + ".cnf") << "[ca]\ndefault_ca=lab\n[lab]\ndatabase=" << db
                               << "\nnew_certs_dir=" << folder << "\nserial=" << base
                               << ".serial\ndefault_md=sha256\npolicy=any\ncopy_extensions=copy\n"
                               << "[any]\ncommonName=supplied\n";
  Run("openssl req -newkey rsa:2048 -nodes" + subject + " -keyout " + c.private_key + " -out " +
      base + ".csr");
  Run("openssl ca -batch -config " + base + ".cnf -selfsign -keyfile " + c.private_key + " -in " +
      base + ".csr -out " + c.certificate + " -startdate 20200101000000Z -enddate 20200102000000Z");
  return c;
}

}  // namespace testing_support
