// The parser of one HTTP/1 message from a peer we do not trust, for the server's requests and the
// client's responses. Beast's own parser bounds the head only: it keeps the trailer of a chunked
// body and reads chunk extensions without a limit, and its field table throws on a field past
// 64 KiB. A throw there happens inside the read's completion handler, where it ends the loop that
// runs the read rather than the coroutine awaiting it. This parser, on Beast's basic_parser:
// - counts the fields of the head and of the trailer and the extensions of every chunk of the body
//   together against the header limit (http::error::header_limit past it);
// - counts the trailer without keeping it: a trailer field never joins the message's headers;
// - turns whatever storing the message throws into the read's error;
// - makes room ahead for a body's declared length only up to kBodyRoomAhead: a larger body's
//   storage grows as it arrives, so a length declared and never sent holds no memory;
// - checks the transfer codings once the head is in (transfer_codings below);
// - refuses a bare LF at once (feed below). Beast ends a line at its CRLF only, so a peer that
//   ends its lines with LF alone would have it wait for the rest of the line until the read's
//   time-out; RFC 9112 §2.2 lets a recipient refuse such a line;
// - notes which field of the head Beast refused (refused_field below): Beast's error says only
//   "bad field" or "bad value".
// Beast holds a chunk line and the whole trailer in the read buffer before it parses them, so the
// buffer a connection reads into is bounded as well (read_buffer_limit). A connection reads
// messages with read_message.hpp, which feeds the parser through feed(): Beast's own reads call
// put(), which does not look for a bare LF.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <exception>
#include <limits>
#include <new>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/buffer.hpp>
#include <boost/beast/http/basic_parser.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/fields.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/system/error_code.hpp>

namespace ornil::rt::detail {

// The errors this parser adds to Beast's.
enum class MessageError {
  unsupported_transfer_coding = 1,  // a coding other than chunked, which we do not undo
  not_stored = 2,                   // storing the message failed (Beast's storage threw)
  bad_host = 3,                     // a request's Host field missing or repeated
};

boost::system::error_code make_error_code(MessageError error) noexcept;

// What the Transfer-Encoding fields of a message name, all of them taken as one list in order.
enum class TransferCodings {
  none,         // no Transfer-Encoding field
  empty,        // fields that name no coding
  chunked,      // chunked alone: the one coding read here
  unsupported,  // chunked last and once, after codings other than chunked
  malformed,    // the final coding is not chunked, chunked comes twice, or an entry is no coding
};

TransferCodings transfer_codings(const boost::beast::http::fields& fields);

// The error of a message whose transfer codings it may not have, or none. A request has chunked
// alone or no coding (RFC 9112 §6.1, §6.3): any other final coding makes its length unknowable
// (bad_transfer_encoding), other codings before chunked are not implemented here. A response with
// a body may name no coding but chunked, the one undone here; its framing otherwise follows Beast
// (read until the close when chunked is not final).
boost::system::error_code transfer_coding_error(TransferCodings codings, bool request);

// The error of a request whose Host fields are not what RFC 9112 §3.2 asks for, or none: one field,
// which a request before HTTP/1.1 may leave out. A server that took a request without one, or with
// two, would leave the target's host for its handlers to guess, or to read otherwise than a proxy
// in front of it. Its value is not checked: what a handler makes of it is the handler's (the error
// reports quote it, bytes that are not UTF-8 replaced).
boost::system::error_code host_error(const boost::beast::http::fields& fields, unsigned version);

// The most a connection's read buffer holds while a message is read with MessageParser: a head,
// a chunk line or a trailer within the header limit, and one read of the socket (64 KiB) more.
// Past it a read fails with http::error::buffer_overflow (see past_header_limit).
inline std::size_t read_buffer_limit(std::size_t header_limit) noexcept {
  constexpr std::size_t kOneRead = 64 * 1024;
  return std::min(header_limit, std::numeric_limits<std::size_t>::max() - kOneRead) + kOneRead;
}

// Whether a read failed because the head, a chunk line or the trailer went past the header limit:
// the parser's own count, or the read buffer full with a line or trailer still unfinished.
inline bool past_header_limit(const boost::system::error_code& ec) noexcept {
  return ec == boost::beast::http::error::header_limit || ec == boost::beast::http::error::buffer_overflow;
}

// A field of a head that Beast refused (http::error::bad_field or bad_value), for an error's text.
struct RefusedField {
  static constexpr std::size_t kLongestName = 64;  // the most of its name kept, which the peer chose

  enum class Fault {
    name,               // its name is no token (or there is no ':')
    control_character,  // its value holds a control character other than the tab
    value,              // its value is malformed otherwise (a Connection list that does not parse)
  };

  std::string name;  // as sent, up to kLongestName bytes
  Fault fault = Fault::name;
};

// The field whose line begins `unparsed`, as Beast leaves it after refusing that field: its head is
// in whole before any field is parsed, and a field's line is consumed only once it is stored.
RefusedField refused_field_at(std::string_view unparsed);

// The most of a body's declared length its storage is given at once, before the body arrives.
inline constexpr std::uint64_t kBodyRoomAhead = 64 * 1024;

template <bool isRequest, class Body>
class MessageParser final : public boost::beast::http::basic_parser<isRequest> {
  using Base = boost::beast::http::basic_parser<isRequest>;
  using string_view = boost::beast::string_view;
  using error_code = boost::system::error_code;

 public:
  using value_type = boost::beast::http::message<isRequest, Body, boost::beast::http::fields>;

  MessageParser() : reader_(message_.base(), message_.body()) {}
  MessageParser(const MessageParser&) = delete;
  MessageParser& operator=(const MessageParser&) = delete;

  value_type& get() noexcept { return message_; }
  const value_type& get() const noexcept { return message_; }

  // The field of the head that feed() ended on with http::error::bad_field or bad_value; none
  // after any other outcome.
  const std::optional<RefusedField>& refused_field() const noexcept { return refused_field_; }

  // Whether the connection may carry another message after this one. An HTTP/1.0 message with a
  // Transfer-Encoding has faulty framing however it reads (RFC 9112 §6.1): the connection ends
  // after it.
  bool connection_reusable() const {
    return Base::keep_alive() &&
           !(message_.version() < 11 && message_.count(boost::beast::http::field::transfer_encoding) != 0);
  }

  // Beast's limit of the head, which here bounds the trailer and the chunk extensions with it.
  void header_limit(std::uint32_t bytes) {
    limit_ = bytes;
    Base::header_limit(bytes);
  }

  // Beast's put(), and a bare LF in what it left unparsed for want of more is
  // http::error::bad_line_ending at once. Beast asks for more only within a line: the head, a chunk
  // line (with the CRLF after the chunk before it) or the last chunk and the trailer, where an LF
  // ends a line with the CR before it or not at all. The bytes put() leaves are given again at the
  // start of the next call, so each is looked at once.
  std::size_t feed(boost::asio::const_buffer bytes, error_code& ec) {
    const std::size_t used = Base::put(bytes, ec);
    checked_ = used < checked_ ? checked_ - used : 0;
    const char* unparsed = static_cast<const char*>(bytes.data()) + used;
    const std::size_t size = bytes.size() - used;
    // A trailer's field is refused with the last chunk's line still unparsed: only the head's is named.
    if ((ec == boost::beast::http::error::bad_field || ec == boost::beast::http::error::bad_value) &&
        !this->is_header_done())
      refused_field_ = refused_field_at(std::string_view(unparsed, size));
    if (ec != boost::beast::http::error::need_more) return used;
    for (std::size_t at = checked_; at < size; ++at) {
      const void* lf = std::memchr(unparsed + at, '\n', size - at);
      if (!lf) break;
      at = static_cast<std::size_t>(static_cast<const char*>(lf) - unparsed);
      if (at == 0 || unparsed[at - 1] != '\r') {
        ec = boost::beast::http::error::bad_line_ending;
        return used;
      }
    }
    checked_ = size;
    return used;
  }

 private:
  // The longest name or value Beast's field table stores (it keeps each, with two bytes more, in
  // 16 bits); past it, insert() throws.
  static constexpr std::size_t kLongestField = std::numeric_limits<std::uint16_t>::max() - 2;

  void on_request_impl(boost::beast::http::verb method, string_view method_text, string_view target,
                       int version, error_code& ec) override {
    if constexpr (isRequest) {
      store(ec, [&] {
        message_.target(target);
        if (method != boost::beast::http::verb::unknown) {
          message_.method(method);
        } else {
          message_.method_string(method_text);
        }
        message_.version(version);
      });
    }
  }

  void on_response_impl(int status, string_view reason, int version, error_code& ec) override {
    if constexpr (!isRequest) {
      store(ec, [&] {
        message_.result(status);
        message_.reason(reason);
        message_.version(version);
      });
    }
  }

  void on_field_impl(boost::beast::http::field name, string_view name_text, string_view value,
                     error_code& ec) override {
    // name ':' value CRLF, the least a field takes on the wire: no head Beast takes is refused here
    if (!count(name_text.size() + value.size() + 3, ec)) return;
    if (this->is_header_done()) return;  // a trailer field: counted only
    if (name_text.size() > kLongestField || value.size() > kLongestField) {
      ec = boost::beast::http::error::header_limit;
      return;
    }
    store(ec, [&] { message_.insert(name, name_text, value); });
  }

  void on_header_impl(error_code& ec) override {
    if constexpr (isRequest) {
      ec = host_error(message_, message_.version());
      if (ec) return;
    }
    // A response without a body (to HEAD, a 204 or a 304) has nothing its codings could spoil.
    if (!isRequest && this->is_done()) return;
    TransferCodings codings = transfer_codings(message_);
    // Beast frames the body by its own reading of the fields: a list read here as chunked alone
    // that Beast does not frame as chunked would leave the body to be read as the next message.
    if (codings == TransferCodings::chunked && !this->chunked()) codings = TransferCodings::malformed;
    ec = transfer_coding_error(codings, isRequest);
  }

  void on_body_init_impl(const boost::optional<std::uint64_t>& length, error_code& ec) override {
    const boost::optional<std::uint64_t> room_ahead = length && *length <= kBodyRoomAhead ? length : boost::none;
    store(ec, [&] { reader_.init(room_ahead, ec); });
  }

  std::size_t on_body_impl(string_view body, error_code& ec) override { return put_body(body, ec); }

  void on_chunk_header_impl(std::uint64_t, string_view extensions, error_code& ec) override {
    count(extensions.size(), ec);
  }

  std::size_t on_chunk_body_impl(std::uint64_t, string_view body, error_code& ec) override {
    return put_body(body, ec);
  }

  void on_finish_impl(error_code& ec) override {
    store(ec, [&] { reader_.finish(ec); });
  }

  // Adds bytes of the head, of a chunk extension or of the trailer to the count; false past the limit.
  bool count(std::size_t bytes, error_code& ec) {
    framing_bytes_ += bytes;
    if (framing_bytes_ <= limit_) return true;
    ec = boost::beast::http::error::header_limit;
    return false;
  }

  std::size_t put_body(string_view body, error_code& ec) {
    std::size_t used = 0;
    store(ec, [&] { used = reader_.put(boost::asio::buffer(body.data(), body.size()), ec); });
    return used;
  }

  // One step of storing the message, its throw made the read's error. (No cancellation arises
  // here: storing awaits nothing.)
  template <class Step>
  static void store(error_code& ec, Step&& step) {
    try {
      step();
    } catch (const std::bad_alloc&) {
      ec = make_error_code(boost::system::errc::not_enough_memory);
    } catch (const std::exception&) {
      ec = make_error_code(MessageError::not_stored);
    }
  }

  value_type message_;
  typename Body::reader reader_;
  std::uint64_t limit_ = 8 * 1024;  // Beast's default header limit
  std::uint64_t framing_bytes_ = 0;
  std::size_t checked_ = 0;  // the unparsed bytes feed() has already found free of a bare LF
  std::optional<RefusedField> refused_field_;
};

}  // namespace ornil::rt::detail
