#include "frame/globals.h"

namespace frame {

Globals& G() {
  static Globals g;
  return g;
}

}  // namespace frame
