// The block-letter banners shown when an installation succeeds.
#pragma once

#include <string>

namespace frame {

// Six lines spelling SUCCESS, or the Russian word when lang contains ru_RU.
std::string SuccessBanner(const std::string& lang);

}  // namespace frame
