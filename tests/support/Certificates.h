// Self-signed certificates made at test time by the openssl command, in a folder of their own.
#pragma once

#include <string>

namespace testing_support {

struct Certificate {
  std::string certificate;  // PEM file
  std::string private_key;  // PEM file
};

class Certificates {
 public:
  Certificates();   // a new temporary folder
  ~Certificates();  // removes it
  Certificates(const Certificates&) = delete;
  Certificates& operator=(const Certificates&) = delete;

  // A certificate for `subject_alt_name` ("IP:127.0.0.1", "DNS:orvalis.example"), valid today or
  // (expired) only for a day in 2020. Throws std::runtime_error with openssl's output.
  Certificate Make(const std::string& name, const std::string& subject_alt_name,
                   bool expired = false);
  std::string folder;
};

}  // namespace testing_support
