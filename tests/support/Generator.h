// Realistic rows for the laboratory's clients and test requests: the same rows for the same seed
// and index, so that every database file of a run holds the same data.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/firebird/Value.h"

namespace fixtures {

// Every column of the table as the schema has it, CODIGO first.
const std::vector<std::string>& ClientColumns();   // cad_clientes
const std::vector<std::string>& RequestColumns();  // solicitacao_ensaio
// The columns the generator fills, in the order of the values it returns: every one but
// CODIGO, which is left to the table's identity.
const std::vector<std::string>& GeneratedClientColumns();
const std::vector<std::string>& GeneratedRequestColumns();

class Generator {
 public:
  explicit Generator(uint64_t seed = 20240601) : seed_(seed) {}

  // Client number `index` (from 1): a company with its address and contacts.
  std::vector<fb::Value> Client(int index) const;
  // Request number `seq` (from 1) of one of `clients` clients; `variant` changes the seed so
  // that rows inserted by a workload differ from the stored ones.
  std::vector<fb::Value> Request(int64_t seq, int clients, uint64_t variant = 0) const;

 private:
  uint64_t seed_;
};

// NUMERO_SOLICIT is "SSSSSSS/YYYY": the sequence number and the request's year (2023 or 2024,
// drawn per row). These LIKE patterns pick known shares of the rows.
std::string NumeroPattern50(int64_t block, int year);  // ~50 rows: 100 numbers, one year
int64_t Blocks50(int64_t requests);                    // how many such blocks there are
std::string NumeroPatternTenth(int digit);             // 10% of the rows: that tens digit

}  // namespace fixtures
