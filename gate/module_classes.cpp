// The module's classes: the rows of the factory table that DllGetClassObject serves and
// DllRegisterServer registers.
#include "com/factory_table.h"
#include "gate/silence_gate_filter.h"

namespace tenvora {

namespace {
const FactoryEntry rows[] = {
    {u"Tenvora Filter", &CLSID_TenvoraFilter, SilenceGateFilter::Create, nullptr, nullptr},
};
}  // namespace

const FactoryTable moduleFactoryTable = {rows, LONG(sizeof rows / sizeof rows[0])};

}  // namespace tenvora
