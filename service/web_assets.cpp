#include "web_assets.h"

namespace Korvane::service {

bool ChartsBundled()
{
#ifdef KORVANE_CHARTS_BUNDLED
    return true;
#else
    return false;
#endif
}

#ifndef KORVANE_CHARTS_BUNDLED
// Built without npm: nothing bundled (the generated source defines this otherwise).
const std::vector<WebAsset>& WebAssets()
{
    static const std::vector<WebAsset> none;
    return none;
}
#endif

}  // namespace Korvane::service
