// The gateway's entry point: the start-up order, nothing else.
#include "utils/logger/log.h"

int main() {
  velmora::Log().Infof("Starting Velmora Feeding Interface");
  return 0;
}
