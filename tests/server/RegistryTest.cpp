// What the server publishes, and the module instances behind the published names.
#include <map>

#include "model/provider/Provider.Factory.h"
#include "model/provider/Provider.StoredForm.h"
#include "service/ServerContainerUnit.h"
#include "tests/server/ServerFixture.h"

using namespace testing_support;

namespace {

const std::vector<std::string> kPublished = {"TProviderLogin",
                                             "TProviderPermissoes",
                                             "TProviderCliente",
                                             "TProviderClienteParams",
                                             "TProviderAnalise",
                                             "TProviderConfiguracoes",
                                             "TProviderConsideracoes",
                                             "TProviderEmitente",
                                             "TProviderExpedicaoSaida",
                                             "TProviderExpedicaoSaidaPatrimonio",
                                             "TProviderExpedicaoSaidaSolicitacao",
                                             "TProviderMatriz",
                                             "TProviderParametros",
                                             "TProviderPatrimonio",
                                             "TProviderPortaria",
                                             "TProviderPortariaParams",
                                             "TProviderFuncionarios",
                                             "TProviderPesquisaGlobal",
                                             "TProviderFaturamento",
                                             "TProviderFaturamentoSolicitacao",
                                             "TProviderFaturamentoPontoColeta",
                                             "TProviderContasReceber",
                                             "TProviderUsuario",
                                             "TProviderSolicitacao",
                                             "TProviderSolicitacaoPontoColeta",
                                             "TProviderSolicitacaoParamentros",
                                             "TProviderSolicitacaoAnalise",
                                             "TProviderProposta",
                                             "TProviderPropostaPontoColeta",
                                             "TProviderPropostaParametros",
                                             "TProviderPropostaConsideracao",
                                             "TProviderImprimeProposta",
                                             "TProviderImprimePropostaParametro",
                                             "TProviderImprimePropostaConsideracao",
                                             "TProviderImprimePropostaPontoColeta",
                                             "TProviderImprimeSolicitacao",
                                             "TProviderImprimeSolicitacaoAnalise",
                                             "TProviderImprimeSolicitacaoPontoColeta",
                                             "TProviderImprimeSolicitacaoParametro",
                                             "TProviderSalvarComoSolicitacao",
                                             "TProviderSalvarComoSolicitacaoAnalise",
                                             "TProviderSalvarComoSolicitacaoPontoColeta",
                                             "TProviderSalvarComoSolicitacaoParametros",
                                             "TProviderSalvarComoProposta",
                                             "TProviderSalvarComoPropostaConsideracao",
                                             "TProviderSalvarComoPropostaPontoColeta",
                                             "TProviderSalvarComoPropostaParametros",
                                             "TProviderSalvarComoPortaria",
                                             "TProviderSalvarComoPortariaParametros"};

using RegistryTest = ServerTest;

// The published list is compared as a whole vector, so a missing name, an extra name or a change
// of order all fail this check.
TEST_F(RegistryTest, PublishesEveryModuleClassInCreationOrder) {
  EXPECT_EQ(server->Module().DSServer.Published(), kPublished);
  // Each form's provider is the one its class answers with; the global search is named apart.
  auto c = Connect();
  // Asking each published class for its provider names proves that every name is reachable over a
  // connection and that each class answers with exactly one provider.
  for (const std::string& cls : kPublished) {
    auto names = c->Result(cls + ".AS_GetProviderNames");
    ASSERT_EQ(names.Size(), 1u) << cls;
    std::string expected =
        cls == "TProviderPesquisaGlobal" ? "DS_ProviderGlobal" : "DS_Provider" + cls.substr(9);
    EXPECT_EQ(names[0].GetString(), expected) << cls;
  }
}

// The stored forms are the one registry: the published classes are theirs in their order, and
// each form's getter answers with the form's own class.
TEST_F(RegistryTest, PublishedClassesAndGettersAreTheFormsOwn) {
  // Orders are 1-based, so order n lands in slot n-1. Slots are filled as the forms arrive, in any
  // order.
  std::vector<const orvalis::StoredForm*> by_order;
  for (const orvalis::StoredForm& form : orvalis::StoredForms()) {
    ASSERT_GE(form.Order, 1) << form.File;
    // Resizing pads the vector with null pointers. A gap in the orders therefore survives as a
    // null slot, which later shows up as "(no form)" and fails the comparison below.
    if (by_order.size() < static_cast<size_t>(form.Order)) by_order.resize(form.Order);
    // A slot that is already set means two forms claim the same order. The test reports it, and
    // the later form then overwrites the earlier one.
    EXPECT_FALSE(by_order[form.Order - 1]) << form.File << " shares its place";
    by_order[form.Order - 1] = &form;
  }
  std::vector<std::string> from_forms;
  for (const orvalis::StoredForm* form : by_order)
    from_forms.push_back(form ? form->ServerClass : "(no form)");
  EXPECT_EQ(server->Module().DSServer.Published(), from_forms);

  // This maps each getter's name to a pointer to that member function of iProviderFactory. The
  // X-macro expands every getter listed in ORVALIS_PROVIDER_GETTERS into a {"Name",
  // &iProviderFactory::Name} entry.
  const std::map<std::string, datasnap::TPersistentClass (iProviderFactory::*)()> getters = {
#define ORVALIS_GETTER(getter, ...) {#getter, &iProviderFactory::getter},
      ORVALIS_PROVIDER_GETTERS(ORVALIS_GETTER)
#undef ORVALIS_GETTER
  };
  // Map keys collapse duplicates, so equal sizes mean the macro lists as many distinct getters as
  // there are stored forms.
  EXPECT_EQ(getters.size(), orvalis::StoredForms().size());
  auto factory = ProviderFactory();
  ASSERT_TRUE(factory);
  for (const orvalis::StoredForm& form : orvalis::StoredForms()) {
    auto it = getters.find(form.Getter);
    ASSERT_NE(it, getters.end()) << form.File;
    // The getter is called through the member pointer on the factory's object, so each form's
    // getter name is actually run, not just looked up.
    datasnap::TPersistentClass cls = (factory.get()->*(it->second))();
    ASSERT_TRUE(cls) << form.File;
    EXPECT_EQ(cls->ClassName, form.ServerClass) << form.File;
  }
}

// The names in this loop are entry names that the server never publishes.
TEST_F(RegistryTest, EntryNamesAreNotReachableAndNamesMatchWithoutCase) {
  auto c = Connect();
  // Each of these names must fail with code -32601, the JSON-RPC method-not-found code. A call
  // that returns normally is itself recorded as a failure.
  for (const char* entry : {"SC_Login", "SC_Usuario", "SCParametros", "DC_PropostaPontoColeta",
                            "SC_ImprimirSolicitacaoPontoColetaa", "ProviderUsuarios"}) {
    try {
      c->Result(std::string(entry) + ".AS_GetProviderNames");
      ADD_FAILURE() << entry;
    } catch (const RpcFailure& e) {
      EXPECT_EQ(e.code, -32601) << entry;
    }
  }
  // The class, the method, the provider name and the parameter keys are all lower-cased here.
  // Getting a result shows that all of them are matched without regard to case.
  auto r = c->Result("tproviderlogin.as_getrecords",
                     "{\"providername\":\"ds_providerlogin\",\"count\":0}");
  // A count of 0 asks for no rows, so RecsOut must be 0 even though the call succeeds.
  EXPECT_EQ(r["RecsOut"].GetInt(), 0);
}

TEST_F(RegistryTest, GettersAlwaysReturnTheSameClass) {
  auto factory = ProviderFactory();
  ASSERT_TRUE(factory);
  // The getter's name differs from the class it returns: ProviderUsuarios answers with
  // TProviderUsuario.
  auto first = factory->ProviderUsuarios();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->ClassName, "TProviderUsuario");
  // Calling the getter a second time must give back the very same class pointer.
  EXPECT_EQ(factory->ProviderUsuarios(), first);
  // The class name is compared exactly as it is registered, spelling included.
  EXPECT_EQ(factory->ProviderSolicitacaoParametros()->ClassName, "TProviderSolicitacaoParamentros");
  EXPECT_EQ(factory->ProviderImprimirSolicitacaoPontoColeta()->ClassName,
            "TProviderImprimeSolicitacaoPontoColeta");
}

TEST_F(RegistryTest, EachSessionGetsItsOwnModuleInstance) {
  // Two rows are inserted so that a read of one row at a time can show how far each session has
  // advanced.
  db.Run({"insert into cad_matriz (DESCRICAO) values ('a')",
          "insert into cad_matriz (DESCRICAO) values ('b')"});
  auto one = Connect();
  auto two = Connect();
  // A partial read keeps the first session's query open; the second starts from the top.
  auto r1 = one->Result("TProviderMatriz.AS_GetRecords",
                        "{\"ProviderName\":\"DS_ProviderMatriz\",\"Count\":1}");
  // The second session also gets "a", so its query is not the one that the first session left
  // open.
  auto r2 = two->Result("TProviderMatriz.AS_GetRecords",
                        "{\"ProviderName\":\"DS_ProviderMatriz\",\"Count\":1}");
  auto r3 = one->Result("TProviderMatriz.AS_GetRecords",
                        "{\"ProviderName\":\"DS_ProviderMatriz\",\"Count\":1}");
  // Column 1 of the first returned row holds the inserted DESCRICAO value.
  EXPECT_EQ(RowsOf(r1)[0][1], "a");
  EXPECT_EQ(RowsOf(r2)[0][1], "a");
  // The first session continues from where it stopped and gets "b". This shows that its module
  // instance, and the open query inside it, persisted between calls.
  EXPECT_EQ(RowsOf(r3)[0][1], "b");
}

// Every stored query runs against the schema, all 49 in one session, parameters left null.
TEST_F(RegistryTest, EveryStoredQueryOpensAgainstTheSchema) {
  auto c = Connect();
  for (const std::string& cls : kPublished) {
    if (cls == "TProviderPesquisaGlobal") continue;  // its stored text is empty by design
    // Every published class except the global search must have a stored form, because the form
    // supplies both the provider name and the expected fields.
    const orvalis::StoredForm* form = orvalis::FindStoredForm(cls);
    ASSERT_TRUE(form) << cls;
    try {
      // The MetaData option makes the response carry field definitions, so the query's columns can
      // be checked without any rows.
      auto r = c->Result(cls + ".AS_GetRecords", "{\"ProviderName\":" + Quote(form->ProviderName) +
                                                     ",\"Options\":[\"MetaData\"]}");
      // The number of columns the server reports must equal the number of fields the form
      // declares.
      EXPECT_EQ(r["Data"]["Metadata"]["Fields"].Size(), form->Fields.size()) << cls;
    } catch (const RpcFailure& e) {
      // The failure is caught and recorded instead of aborting, so one broken query does not hide
      // problems in the classes that follow.
      ADD_FAILURE() << cls << ": " << e.what();
    }
  }
}

}  // namespace
