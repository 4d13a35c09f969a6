// Orvalis.Model.Connection.FireDAC.DriverLink: the Firebird driver registration, one for the
// process. The client library is linked under its default name, so registering is all there is;
// nothing refers to the object by name.
namespace {

struct TFDPhysFBDriverLink {
  TFDPhysFBDriverLink() = default;
  ~TFDPhysFBDriverLink() = default;
};

[[maybe_unused]] TFDPhysFBDriverLink FDPhysFBDriverLink;

}  // namespace
