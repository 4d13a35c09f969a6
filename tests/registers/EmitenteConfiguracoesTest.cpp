// The issuer with its image, and the document settings with their accented column.
#include <sodium.h>

#include "tests/registers/RegistersFixture.h"

namespace registers_test {
namespace {

using EmitenteConfiguracoesTest = RegistersTest;

// Encodes with libsodium's original alphabet, with padding, as the server returns IMAGEM.
std::string Base64(const std::string& bytes) {
  // The encoded length libsodium reports includes a terminating NUL, so the buffer is one byte
  // longer than the text.
  std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  // Drops that NUL so the string holds only Base64 characters.
  out.pop_back();
  return out;
}

// Renders bytes as upper-case hex pairs for an x'...' SQL literal. For example, byte 0xFF becomes
// "FF" and byte 0 becomes "00".
std::string Hex(const std::string& bytes) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  for (unsigned char b : bytes) {
    // The high nibble comes first, then the low one.
    out.push_back(digits[b >> 4]);
    out.push_back(digits[b & 15]);
  }
  return out;
}

// Bytes of every value, in a fixed pseudo-random order.
std::string Image(size_t size, uint32_t seed) {
  // The same size and seed always give the same bytes, so the expected value can be rebuilt.
  std::string out(size, '\0');
  for (char& b : out) {
    // uint32_t arithmetic wraps modulo 2^32, which keeps the linear congruential step defined.
    seed = seed * 1664525u + 1013904223u;
    // Only the top 8 bits of the state become the byte.
    b = static_cast<char>(seed >> 24);
  }
  return out;
}

// Checks that IMAGEM is read and written as Base64 without loss and is left out of the match on
// Old. A change to any other column still makes an update stale.
TEST_F(EmitenteConfiguracoesTest, TheImageTravelsByteForByteAndNeverLocatesTheRow) {
  std::string every_byte;
  // All 256 byte values, including 0 and bytes above 0x7F, go in through a hex literal.
  for (int i = 0; i < 256; ++i) every_byte.push_back(static_cast<char>(i));
  db.Run(
      "insert into cad_emitente (RAZAO_SOCIAL, NUMERO, CIDADE, EMIAL, IMAGEM) values "
      "('Laboratório Orvalis Ltda', 120, 'Itajaí', 'lab@orvalis.example', x'" +
      Hex(every_byte) + "')");
  auto c = Connect();
  auto read = Read(*c, "TProviderEmitente");
  ASSERT_EQ(RowsOf(read).size(), 1u);
  // The image arrives as Base64 text in the read.
  EXPECT_EQ(Column(read, "IMAGEM"), (Lines{Base64(every_byte)}));
  EXPECT_EQ(Column(read, "EMIAL"), (Lines{"lab@orvalis.example"}));

  // A large image written through the provider is stored and read back unchanged.
  const std::string big = Image(300000, 7);
  // Old carries the row as read, including its two-hundred-fifty-six-byte image. New carries
  // 300000 bytes encoded.
  auto stored =
      Apply(*c, "TProviderEmitente",
            "[" + Modify(RowObjects(read)[0], "{\"IMAGEM\":" + Quote(Base64(big)) + "}") + "]");
  EXPECT_TRUE(Failures(stored).empty()) << JsonText(stored);
  // db.Lines returns the raw stored bytes, so they are compared with big itself.
  EXPECT_EQ(db.Lines("select IMAGEM from cad_emitente"), (Lines{big}));
  auto reread = Read(*c, "TProviderEmitente");
  EXPECT_EQ(Column(reread, "IMAGEM"), (Lines{Base64(big)}));

  // Someone replaces the image: a change of another field still finds the row.
  db.Run("update cad_emitente set IMAGEM = x'0102'");
  // The stored image no longer equals the one in Old, yet the update succeeds, so IMAGEM is not
  // used to locate the row.
  auto despite_image =
      Apply(*c, "TProviderEmitente",
            "[" + Modify(RowObjects(reread)[0], "{\"CIDADE\":\"Blumenau\"}") + "]");
  EXPECT_TRUE(Failures(despite_image).empty()) << JsonText(despite_image);
  EXPECT_EQ(db.Lines("select CIDADE from cad_emitente"), (Lines{"Blumenau"}));
  // Changing CIDADE leaves the replaced image as it is.
  EXPECT_EQ(db.Lines("select IMAGEM from cad_emitente"), (Lines{"\x01\x02"}));

  // Someone changes a located field: the stale row is refused.
  auto current = Read(*c, "TProviderEmitente");
  // NUMERO now differs from the value in current's Old.
  db.Run("update cad_emitente set NUMERO = 121");
  auto refused =
      Apply(*c, "TProviderEmitente",
            "[" + Modify(RowObjects(current)[0], "{\"TELEFONE\":\"(47) 3333-0000\"}") + "]");
  // The index 0 is the refused row's position in the Delta. With the default MaxErrors of 0, the
  // row is refused rather than written.
  EXPECT_EQ(Failures(refused), (Lines{"0: Record not found or changed by another user"}));
  // TELEFONE is still null, shown as '-'.
  EXPECT_EQ(db.Lines("select coalesce(TELEFONE, '-') from cad_emitente"), (Lines{"-"}));

  // A second issuer row is served beside the first; the server picks none.
  auto second =
      Apply(*c, "TProviderEmitente",
            "[" +
                Insert("{\"RAZAO_SOCIAL\":\"Filial\",\"EMIAL\":\"filial@orvalis.example\","
                       "\"IMAGEM\":" +
                       Quote(Base64(every_byte)) + "}") +
                "]");
  EXPECT_TRUE(Failures(second).empty()) << JsonText(second);
  // The rows come back in no guaranteed order, so the emails are compared sorted.
  auto both = Read(*c, "TProviderEmitente");
  EXPECT_EQ(Sorted(Column(both, "EMIAL")),
            (Lines{"filial@orvalis.example", "lab@orvalis.example"}));
  EXPECT_EQ(db.Lines("select IMAGEM from cad_emitente where RAZAO_SOCIAL = 'Filial'"),
            (Lines{every_byte}));
}

// Checks that the column whose name has non-ASCII letters works in reads, long writes, row
// location and inserts.
TEST_F(EmitenteConfiguracoesTest, TheAccentedDeclarationColumnIsReadWrittenAndLocatesRows) {
  // In JSON the field goes by its bare name, while SQL needs it quoted as an identifier.
  const std::string field = "SOLICITACAO_DECLARAÇÃO";
  const std::string column = "\"SOLICITACAO_DECLARAÇÃO\"";
  db.Run({"insert into configuracoes (EMPRESA, " + column +
              ", FO_049) "
              "values ('Lab A', 'Declaração inicial', 'FO-049 rev 3')",
          "insert into configuracoes (EMPRESA) values ('Lab B')"});
  auto c = Connect();
  auto read = Read(*c, "TProviderConfiguracoes");
  // Both rows; the server chooses none of them.
  EXPECT_EQ(Sorted(Column(read, field)), (Lines{"<null>", "Declaração inicial"}));
  ASSERT_EQ(RowObjects(read).size(), 2u);
  // Assumes EMPRESA is the second column. It picks which row object is Lab A because the server's
  // row order is not fixed.
  const bool a_first = RowsOf(read)[0][1] == "Lab A";
  const std::string lab_a = RowObjects(read)[a_first ? 0 : 1];
  const std::string lab_b = RowObjects(read)[a_first ? 1 : 0];

  // A declaration of 1000 characters, none of them ASCII, some from the code page's 0x80 row.
  std::string declaration;
  const char* letters[] = {"Ç", "Ã", "ç", "ã", "é", "Ü", "à", "õ", "€", "“", "”", "—"};
  // 1000 characters use 83 full passes over the 12 letters (996) plus Ç, Ã, ç, ã.
  for (int i = 0; i < 1000; ++i) declaration += letters[i % 12];
  auto written =
      Apply(*c, "TProviderConfiguracoes",
            "[" + Modify(lab_a, "{" + Quote(field) + ":" + Quote(declaration) + "}") + "]");
  EXPECT_TRUE(Failures(written).empty()) << JsonText(written);
  // The stored text must equal the sent UTF-8 byte for byte.
  EXPECT_EQ(db.Lines("select " + column + " from configuracoes where EMPRESA = 'Lab A'"),
            (Lines{declaration}));
  // char_length counts characters, so 1000 shows the multi-byte letters were stored as single
  // characters.
  EXPECT_EQ(
      db.Lines("select char_length(" + column + ") from configuracoes where EMPRESA = 'Lab A'"),
      (Lines{"1000"}));
  auto reread = Read(*c, "TProviderConfiguracoes");
  // Lab B's null is rendered "<null>", and '<' sorts before the UTF-8 lead byte of Ç.
  EXPECT_EQ(Sorted(Column(reread, field)), (Lines{"<null>", declaration}));

  // The long accented value, as read, locates the row again.
  std::string lab_a_now;
  // Finds Lab A's object by its EMPRESA text, because the reread's row order is not fixed either.
  for (const std::string& row : RowObjects(reread))
    if (row.find("\"Lab A\"") != std::string::npos) lab_a_now = row;
  auto located = Apply(*c, "TProviderConfiguracoes",
                       "[" + Modify(lab_a_now, "{\"FO_005\":\"FO-005 rev 1\"}") + "]");
  // Success shows that the 1000-character value as read matches the stored one when it is used to
  // locate the row.
  EXPECT_TRUE(Failures(located).empty()) << JsonText(located);

  // A declaration set by someone else since the read makes the row stale.
  db.Run("update configuracoes set " + column + " = 'Outra' where EMPRESA = 'Lab B'");
  // lab_b still holds the null declaration from the first read, so the changed column makes the
  // row stale.
  auto stale =
      Apply(*c, "TProviderConfiguracoes", "[" + Modify(lab_b, "{\"FO_102A\":\"x\"}") + "]");
  EXPECT_EQ(Failures(stale), (Lines{"0: Record not found or changed by another user"}));

  auto inserted = Apply(
      *c, "TProviderConfiguracoes",
      "[" + Insert("{\"EMPRESA\":\"Lab C\"," + Quote(field) + ":\"Declaramos a coleta à ação\"}") +
          "]");
  EXPECT_TRUE(Failures(inserted).empty()) << JsonText(inserted);
  // Lab B keeps 'Outra' and no FO_102A, because the refused row wrote nothing.
  EXPECT_EQ(db.Lines("select EMPRESA || ': ' || coalesce(" + column +
                     ", '-') || ' / ' || "
                     "coalesce(FO_005, '-') || ' / ' || coalesce(FO_102A, '-') "
                     "from configuracoes order by CODIGO"),
            (Lines{"Lab A: " + declaration + " / FO-005 rev 1 / -", "Lab B: Outra / - / -",
                   "Lab C: Declaramos a coleta à ação / - / -"}));
}

}  // namespace
}  // namespace registers_test
