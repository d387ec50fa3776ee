// Asio, its TLS layer and Beast compiled once for the whole project (see BOOST_*_SEPARATE_COMPILATION).
#include <boost/asio/impl/src.hpp>
#include <boost/asio/ssl/impl/src.hpp>

// Beast's HTTP parser comes first, compiled without one assertion of Beast 1.81 that a peer can
// break. Seeing the last chunk of a chunked body again, it asserts that at least 5 bytes are there,
// which an empty body sent in pieces ("0\r\n", then "\r", then "\n") does not give: a debug build
// aborted on one such request or reply. The code past the assertion reads that case right (release
// builds, which have no assertions, run it; later Beast corrects the assertion). The parser's headers
// are included before the macro changes, so the change reaches only the parser's own functions,
// which are compiled here and nowhere else; every other assertion stays.
#define BOOST_BEAST_SOURCE
#include <algorithm>
#include <cassert>
#include <string_view>
#include <utility>

#include <boost/asio/buffer.hpp>
#include <boost/assert.hpp>
#include <boost/beast/core/buffer_traits.hpp>
#include <boost/beast/core/detail/clamp.hpp>
#include <boost/beast/core/detail/config.hpp>
#include <boost/beast/core/detail/string.hpp>
#include <boost/beast/http/basic_parser.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/rfc7230.hpp>
#pragma push_macro("BOOST_ASSERT")
#undef BOOST_ASSERT
#define BOOST_ASSERT(expr) (std::string_view(#expr) == "n >= 5" ? (void)0 : assert(expr))
#include <boost/beast/http/impl/basic_parser.ipp>
#pragma pop_macro("BOOST_ASSERT")

#include <boost/beast/src.hpp>
