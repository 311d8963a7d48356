#include "configs/global_config.h"

namespace velmora {

GlobalConfig GlobalConfigInstance;

}  // namespace velmora
