// Orvalis.Model.Connection.FireDAC.WaitCursor: the database layer's wait-cursor service, one for
// the process. A service has no screen, so it shows nothing; nothing refers to it by name.
namespace {

struct TFDGUIxWaitCursor {
  TFDGUIxWaitCursor() = default;
  ~TFDGUIxWaitCursor() = default;
};

[[maybe_unused]] TFDGUIxWaitCursor FDGUIxWaitCursor;

}  // namespace
