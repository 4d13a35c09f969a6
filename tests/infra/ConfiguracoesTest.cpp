/*
 * Tests the configuration model against a file in a temporary server folder. New reads nothing
 * from disk. Carregar replaces all six values with what the file's configuration section holds,
 * and missing keys become empty. Salvar writes the six keys back in a fixed order and keeps
 * comments and other sections. Params returns one shared chainable object whose End gives back the
 * owner, or null once the owner is gone. A refused save is logged and raised as EAbort.
 */
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <array>
#include <string>

#include "model/Abort.h"
#include "tests/infra/InfraSupport.h"
#include "utils/configuracoes/Configuracoes.h"

namespace {

using infra_test::ReadFile;
using infra_test::ServerFolder;
using infra_test::WriteFile;

// Gathers the six values in the file's key order, so whole configurations compare in one
// assertion.
std::array<std::string, 6> Values(const std::shared_ptr<iModelConfiguracoes>& config) {
  auto p = config->Params();
  return {p->DataBase(), p->UserName(), p->Password(), p->Protocol(), p->HostName(), p->Port()};
}

class ConfiguracoesTest : public ::testing::Test {
 protected:
  ServerFolder folder_;
};

TEST_F(ConfiguracoesTest, NewReadsNothingAndMissingFileLoadsEmpty) {
  folder_.WriteConfig({"db", "u", "p", "TCPIP", "127.0.0.1", "3050"});
  auto config = TModelConfiguracoes::New();
  // A file is present, yet New leaves every value empty.
  EXPECT_EQ(Values(config), (std::array<std::string, 6>{}));

  std::remove(folder_.ConfigPath().c_str());
  // Values set by hand must not survive a load from a missing file.
  config->Params()->DataBase("x")->HostName("y");
  config->Carregar();
  EXPECT_EQ(Values(config), (std::array<std::string, 6>{}));
}

TEST_F(ConfiguracoesTest, LoadsTheSixKeysByTheProfileRules) {
  // Comments start with ';', lines end in CRLF, and key and section names ignore case. Spaces
  // around '=' are trimmed and surrounding double quotes removed, keeping the spaces inside them.
  // The same key in another section is ignored.
  WriteFile(folder_.ConfigPath(),
            "; written by hand\r\n"
            "[outra]\r\nDataBase=wrong\r\n"
            "[configuracao]\r\n"
            "database = \"127.0.0.1:/srv/firebird/LAB.FDB\"\r\n"
            "USERNAME=SYSDBA\r\n"
            "password=  \" masterkey \"  \r\n"
            "protocol=TCPIP\r\n"
            "hostname =127.0.0.1\r\n"
            "Port= 3050\r\n");
  auto config = TModelConfiguracoes::New()->Carregar();
  EXPECT_EQ(Values(config),
            (std::array<std::string, 6>{"127.0.0.1:/srv/firebird/LAB.FDB", "SYSDBA", " masterkey ",
                                        "TCPIP", "127.0.0.1", "3050"}));
}

TEST_F(ConfiguracoesTest, CarregarReplacesEveryValue) {
  folder_.WriteConfig({"db", "u", "p", "TCPIP", "127.0.0.1", "3050"});
  auto config = TModelConfiguracoes::New()->Carregar();
  WriteFile(folder_.ConfigPath(), "[CONFIGURACAO]\nHostName=10.0.0.1\n");
  EXPECT_EQ(Values(config->Carregar()),
            (std::array<std::string, 6>{"", "", "", "", "10.0.0.1", ""}));
}

// Params gives the same object on every call, and End returns its owner. The params object does
// not keep the owner alive: once the last owner reference is gone, End gives nullptr.
TEST_F(ConfiguracoesTest, ParamsChainAndLetGoOfTheirOwner) {
  auto config = TModelConfiguracoes::New();
  auto params = config->Params();
  EXPECT_EQ(params, config->Params());
  EXPECT_EQ(params->DataBase("a")
                ->UserName("b")
                ->Password("c")
                ->Protocol("d")
                ->HostName("e")
                ->Port("f")
                ->End(),
            config);
  EXPECT_EQ(Values(config), (std::array<std::string, 6>{"a", "b", "c", "d", "e", "f"}));
  config.reset();
  EXPECT_EQ(params->End(), nullptr);
}

// The quoted value is written back unquoted with no spaces around '='. The comment and the other
// section stay as they were.
TEST_F(ConfiguracoesTest, SalvarAfterCarregarWritesBackWhatWasRead) {
  WriteFile(folder_.ConfigPath(),
            "; servidor de teste\n[CONFIGURACAO]\nDataBase = \"/srv/LAB.FDB\"\nUserName=SYSDBA\n"
            "Password=masterkey\nProtocol=TCPIP\nHostName=127.0.0.1\nPort=3050\n\n[OUTRA]\nX=1\n");
  auto config = TModelConfiguracoes::New()->Carregar();
  EXPECT_EQ(config->Salvar(), config);
  EXPECT_EQ(ReadFile(folder_.ConfigPath()),
            "; servidor de teste\n[CONFIGURACAO]\nDataBase=/srv/LAB.FDB\nUserName=SYSDBA\n"
            "Password=masterkey\nProtocol=TCPIP\nHostName=127.0.0.1\nPort=3050\n\n[OUTRA]\nX=1\n");
  EXPECT_EQ(Values(TModelConfiguracoes::New()->Carregar()), Values(config));
}

// The file is created with the section header and all six keys in fixed order, whatever order the
// setters ran in.
TEST_F(ConfiguracoesTest, SalvarCreatesTheFileInKeyOrder) {
  TModelConfiguracoes::New()->Params()->Port("3050")->HostName("127.0.0.1")->End()->Salvar();
  EXPECT_EQ(ReadFile(folder_.ConfigPath()),
            "[CONFIGURACAO]\nDataBase=\nUserName=\nPassword=\nProtocol=\nHostName=127.0.0.1\n"
            "Port=3050\n");
}

// Loading from the folder yields empty values without an error. Saving logs one line naming the
// path and throws EAbort.
TEST_F(ConfiguracoesTest, RefusedSalvarIsLoggedAndAbortsSilently) {
  // A folder in the file's place: refused even for root.
  ASSERT_EQ(mkdir(folder_.ConfigPath().c_str(), 0755), 0);
  folder_.StartUtf8Log();
  auto config = TModelConfiguracoes::New()->Carregar();  // unreadable: empty, no error
  EXPECT_EQ(Values(config), (std::array<std::string, 6>{}));
  EXPECT_THROW(config->Params()->HostName("127.0.0.1")->End()->Salvar(), EAbort);
  EXPECT_EQ(folder_.LogMessages(),
            (std::vector<std::string>{"Erro ao salvar configurações: Unable to write to " +
                                      folder_.ConfigPath()}));
}

}  // namespace
