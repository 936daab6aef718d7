// The module's classes: the rows of the factory table that DllGetClassObject serves and
// DllRegisterServer registers. The silence gate filter's row arrives with the filter class.
#include "com/factory_table.h"

namespace tenvora {

const FactoryTable moduleFactoryTable = {nullptr, 0};

}  // namespace tenvora
