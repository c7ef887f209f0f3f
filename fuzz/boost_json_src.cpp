// Boost.JSON compiled into the fuzz targets themselves, so that its parser is
// instrumented and libFuzzer sees its branches; the targets' own definitions
// take precedence over the shared library's.
#include <boost/json/src.hpp>
