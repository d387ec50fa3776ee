// Reading one message off a connection with a MessageParser: Beast's reads of a head, or of what
// comes next of a message (the server reads a body with it, step by step, to take its share of
// the bodies' memory on the way), feeding the parser through feed() so that a bare LF ends the read
// at once (message_parser.hpp). The buffer is the connection's, bounded by read_buffer_limit.
#pragma once

#include <cstddef>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/read_size.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/system/error_code.hpp>

#include "runtime/http/detail/message_parser.hpp"

namespace ornil::rt::detail {

// Reads what `stream` brings into `buffer` and feeds it to `parser` until the parser has taken
// some: Beast's http::async_read_some, through feed(). The error, or none. As Beast's read does, one
// that finds all it needs in the buffer still completes through the loop: other work runs between,
// and a cancellation meanwhile is seen at the next operation.
template <class Stream, bool isRequest, class Body>
boost::asio::awaitable<boost::system::error_code> read_some(Stream& stream, boost::beast::flat_buffer& buffer,
                                                            MessageParser<isRequest, Body>& parser) {
  namespace http = boost::beast::http;
  constexpr std::size_t kOneRead = 64 * 1024;
  boost::system::error_code ec;
  bool read = false;  // from the stream, this time
  for (;;) {
    if (buffer.size() != 0) {
      buffer.consume(parser.feed(buffer.data(), ec));
      if (ec != http::error::need_more) {
        if (!read)
          co_await boost::asio::post(co_await boost::asio::this_coro::executor, boost::asio::use_awaitable);
        co_return ec;
      }
    }
    const std::size_t room = boost::beast::read_size(buffer, kOneRead);
    if (room == 0) co_return http::error::buffer_overflow;
    const std::size_t n = co_await stream.async_read_some(
        buffer.prepare(room), boost::asio::redirect_error(boost::asio::use_awaitable, ec));
    read = true;
    buffer.commit(n);
    if (ec == boost::asio::error::eof) {
      if (!parser.got_some()) co_return http::error::end_of_stream;
      ec = {};
      parser.put_eof(ec);  // the end of a message framed by the close, or one cut short
      co_return ec;
    }
    if (ec) co_return ec;
  }
}

// Reads up to the end of the head: Beast's http::async_read_header.
template <class Stream, bool isRequest, class Body>
boost::asio::awaitable<boost::system::error_code> read_head(Stream& stream, boost::beast::flat_buffer& buffer,
                                                            MessageParser<isRequest, Body>& parser) {
  parser.eager(false);
  boost::system::error_code ec;
  while (!ec && !parser.is_header_done()) ec = co_await read_some(stream, buffer, parser);
  co_return ec;
}

}  // namespace ornil::rt::detail
