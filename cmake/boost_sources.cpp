// Boost.JSON and Boost.URL in header-only mode, compiled once for the whole
// Windows build (there are no prebuilt libraries for this target).
#include <boost/json/src.hpp>
#include <boost/url/src.hpp>
