/*
 * Decodes one HTTP response from bytes that may be split anywhere; it does no reading of its own.
 * Fed bytes gather in a buffer that run() offers to Beast's parser, and body bytes come back
 * through SinkBody to onBody, which collects them or splits them into lines. Head, chunk-size
 * lines and trailers are measured in the buffer before Beast gets them. At the end of the stream
 * finish() must be called, since some bodies end only there. Malformed or oversized input is
 * thrown as a transport error.
 */
#include "LumorraMacKit/harness/ComputerUnixHTTPResponseDecoder.h"

#include "LumorraCore/text/Utf8.h"
#include "LumorraMacKit/harness/LumorraAgentTransportError.h"

#include <boost/asio/buffer.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>

#include <algorithm>
#include <cctype>
#include <functional>

namespace lumorra::mackit {

namespace http = boost::beast::http;
using boost::system::error_code;

namespace {

// The lambda takes unsigned char because tolower is undefined for negative values, which a plain
// char above 127 can have.
std::string lowered(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return out;
}

}  // namespace

// Names are stored in lower case, so the lookup lowers its argument too and matches any spelling.
std::optional<std::string> ComputerUnixHTTPResponse::header(std::string_view name) const {
    const auto found = headers.find(lowered(name));
    if (found == headers.end()) return std::nullopt;
    return found->second;
}

// The parser and the chunk callback hold this object's address, so it must not be copied or moved.
// Living behind a unique_ptr keeps that address fixed.
struct ComputerUnixHTTPResponseDecoder::Impl {
    // Hands every body byte to the decoder, which collects or splits it.
    struct SinkBody {
        using value_type = Impl*;
        struct reader {
            template <bool isRequest, class Fields>
            reader(http::header<isRequest, Fields>&, value_type& owner) : owner_(owner) {}
            // The announced length is ignored; onBody bounds the bytes that really arrive.
            void init(const boost::optional<std::uint64_t>&, error_code& ec) { ec = {}; }
            template <class Buffers>
            std::size_t put(const Buffers& buffers, error_code& ec) {
                ec = {};
                std::size_t taken = 0;
                for (auto it = boost::asio::buffer_sequence_begin(buffers); it != boost::asio::buffer_sequence_end(buffers);
                     ++it) {
                    const boost::asio::const_buffer piece = *it;
                    if (!owner_->onBody(std::string_view(static_cast<const char*>(piece.data()), piece.size()))) {
                        // onBody also refuses invalid UTF-8, but the exact code does not matter:
                        // run() turns it into the same failure as other parse errors.
                        ec = http::error::body_limit;
                        return taken;
                    }
                    taken += piece.size();
                }
                return taken;
            }
            void finish(error_code& ec) { ec = {}; }

        private:
            value_type& owner_;
        };
    };

    explicit Impl(bool asLines) : lines(asLines) {
        // One element (head, chunk-size line, piece of data) per put, so every chunk-size line and
        // trailer is bounded before Beast parses it.
        parser.eager(false);
        // One byte more for the space that an answer without a reason phrase is given.
        parser.header_limit(headerLimit + 1);
        // Beast's own limit counts the whole body, which a long stream of lines would outgrow.
        // onBody bounds what is held instead.
        parser.body_limit(boost::none);
        parser.get().body() = this;
        parser.on_chunk_header(onChunkHeader);
    }

    bool onBody(std::string_view piece) {
        // Counts down the current chunk: 10 bytes arriving as 4 and 6 go 10, 6, 0. The min keeps
        // the unsigned count from wrapping.
        if (parser.chunked()) chunkLeft -= std::min<std::uint64_t>(chunkLeft, piece.size());
        if (!lines) {
            if (body.size() + piece.size() > bodyLimit) return false;
            body.insert(body.end(), piece.begin(), piece.end());
            return true;
        }
        pending.append(piece);
        // Measured before splitting, so the limit covers the carried remainder together with the
        // whole new piece.
        if (pending.size() > unsplitLineLimit) return false;
        std::size_t start = 0;
        // "a\r\nb\nc" makes "a" and "b" ready and leaves "c" pending. Empty lines are kept as
        // empty strings.
        for (std::size_t lf; (lf = pending.find('\n', start)) != std::string::npos; start = lf + 1) {
            std::string_view line(pending.data() + start, lf - start);
            if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
            if (!core::isValidUtf8(line)) return false;
            ready.emplace_back(line);
        }
        pending.erase(0, start);
        return true;
    }

    [[noreturn]] static void fail() { throw LumorraAgentTransportError::streamFailed(); }

    // Beast wants a space after the status code; an answer without a reason phrase has none.
    void mendStatusLine() {
        // "HTTP/1.1 200" has two pieces and gains a trailing space; "HTTP/1.1 200 OK" has three
        // and stays as it is. Nothing is decided until the line's CRLF has arrived.
        if (statusLineMended) return;
        const std::size_t end = buffer.find("\r\n");
        if (end == std::string::npos) return;
        statusLineMended = true;
        std::string_view line(buffer.data(), end);
        std::size_t pieces = 0;
        for (std::size_t i = 0; i < line.size();) {
            while (i < line.size() && line[i] == ' ') ++i;
            if (i == line.size()) break;
            ++pieces;
            while (i < line.size() && line[i] != ' ') ++i;
        }
        if (pieces == 2 && line.back() != ' ') buffer.insert(end, " ");
    }

    // The size line and trailer of a chunked body are bounded before Beast buffers them whole.
    void checkChunkBounds() const {
        // Only when the head is done and the current chunk's data is used up does the buffer start
        // at a size line; at other times its bytes are body data and must not be measured here.
        if (!parser.is_header_done() || !parser.chunked() || chunkLeft > 0 || parser.is_done()) return;
        // After a chunk's data the buffer still begins with the CRLF that closes it. In
        // "\r\n5\r\n" the search starts at 2 and finds the size line's end at 3; from 0 it would
        // find an empty line.
        std::size_t offset = afterData ? std::min<std::size_t>(2, buffer.size()) : 0;
        const std::size_t end = buffer.find("\r\n", offset);
        if (end == std::string::npos) {
            if (buffer.size() - offset >= chunkLineLimit) fail();
            return;
        }
        if (end - offset >= chunkLineLimit) fail();
        const std::string_view size(buffer.data() + offset, end - offset);
        const std::size_t digits = size.find_first_not_of("0123456789abcdefABCDEF");
        const std::string_view hex = size.substr(0, digits);
        // Only a size of zero is followed by trailers. A line that does not start with a hex digit
        // is left for Beast to judge.
        if (hex.empty() || hex.find_first_not_of('0') != std::string_view::npos) return;
        // Counts trailer bytes with their CRLFs, up to and including the empty line: "X:
        // 1\r\n\r\n" is 6 + 2 = 8. An unfinished last line counts too, so a trailer that never
        // ends still meets the limit.
        std::size_t total = 0;
        for (std::size_t at = end + 2;;) {
            const std::size_t lineEnd = buffer.find("\r\n", at);
            if (lineEnd == std::string::npos) {
                total += buffer.size() - at;
                break;
            }
            total += lineEnd - at + 2;
            if (total >= trailerLimit) break;
            if (lineEnd == at) break;
            at = lineEnd + 2;
        }
        if (total >= trailerLimit) fail();
    }

    void run() {
        while (!parser.is_done() && !buffer.empty()) {
            if (!parser.is_header_done()) {
                mendStatusLine();
                if (buffer.find("\r\n\r\n") == std::string::npos) {
                    if (buffer.size() > headerLimit + (statusLineMended ? 1 : 0)) fail();
                    // Beast judges the start line on its first look but, once it has asked for more, only
                    // the whole head: held back until whole, every split of the bytes gets one answer.
                    break;
                }
            }
            checkChunkBounds();
            const bool hadHead = parser.is_header_done();
            error_code ec;
            const std::size_t used = parser.put(boost::asio::buffer(buffer), ec);
            buffer.erase(0, used);
            if (!hadHead) {
                // Beast asks for more of a short start line even when the head is whole; a whole head it
                // neither takes nor refuses is not one, however the bytes arrived.
                if (!parser.is_header_done()) fail();
                takeHead();
            }
            // With eager parsing off, need_more can come after progress; the loop then goes on
            // with what is buffered. Only when nothing was used does it wait for the next feed.
            if (ec == http::error::need_more) {
                if (used == 0) break;
                continue;
            }
            if (ec) fail();
            if (used == 0) break;
        }
        if (parser.is_done()) complete();
    }

    void takeHead() {
        const auto& message = parser.get();
        if (!core::isValidUtf8(std::string_view(message.reason()))) fail();
        response.status = static_cast<int>(message.result_int());
        for (const auto& field : message) {
            if (!core::isValidUtf8(std::string_view(field.name_string())) ||
                !core::isValidUtf8(std::string_view(field.value()))) {
                fail();
            }
            // A header that appears more than once keeps its last value.
            response.headers[lowered(field.name_string())] = std::string(field.value());
        }
        headReady = true;
    }

    // Reached from both run() and finish(); the flag makes a second call do nothing. A last line
    // without a newline is still delivered.
    void complete() {
        if (completed) return;
        completed = true;
        if (lines && !pending.empty()) {
            if (!core::isValidUtf8(pending)) fail();
            ready.push_back(std::move(pending));
            pending.clear();
        }
    }

    bool lines;
    // The parser keeps a reference to its callback.
    std::function<void(std::uint64_t, boost::beast::string_view, error_code&)> onChunkHeader =
        [this](std::uint64_t size, boost::beast::string_view, error_code& ec) {
            ec = {};
            chunkLeft = size;
            if (size > 0) afterData = true;
        };
    // Declared after onChunkHeader so that it is destroyed first and does not outlive the callback
    // it refers to.
    http::response_parser<SinkBody> parser;
    std::string buffer;
    bool statusLineMended = false;
    bool headReady = false;
    bool completed = false;
    // Set by the first non-empty chunk and never cleared: from then on a closing CRLF comes before
    // the next size line.
    bool afterData = false;
    std::uint64_t chunkLeft = 0;
    ComputerUnixHTTPResponse response;
    std::vector<std::uint8_t> body;
    std::string pending;
    std::deque<std::string> ready;
};

ComputerUnixHTTPResponseDecoder::ComputerUnixHTTPResponseDecoder(bool lines) : impl_(std::make_unique<Impl>(lines)) {}
ComputerUnixHTTPResponseDecoder::~ComputerUnixHTTPResponseDecoder() = default;

// Bytes that arrive after the end of the response are dropped.
void ComputerUnixHTTPResponseDecoder::feed(std::span<const std::uint8_t> bytes) {
    if (impl_->parser.is_done()) return;
    impl_->buffer.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    impl_->run();
}

// Ending before the head is complete counts as unreachable; ending inside the body is a failed
// stream. put_eof completes a body that has neither a length nor chunks, and reports an error for
// one cut short.
void ComputerUnixHTTPResponseDecoder::finish() {
    if (impl_->parser.is_done()) return;
    if (!impl_->parser.is_header_done()) throw LumorraAgentTransportError::unreachable();
    error_code ec;
    impl_->parser.put_eof(ec);
    if (ec || !impl_->parser.is_done()) Impl::fail();
    impl_->complete();
}

bool ComputerUnixHTTPResponseDecoder::headDone() const noexcept { return impl_->headReady; }
bool ComputerUnixHTTPResponseDecoder::done() const noexcept { return impl_->completed; }
const ComputerUnixHTTPResponse& ComputerUnixHTTPResponseDecoder::head() const noexcept { return impl_->response; }
// Moves the collected bytes out and leaves the body empty, so a second call returns only what came
// since.
std::vector<std::uint8_t> ComputerUnixHTTPResponseDecoder::takeBody() { return std::move(impl_->body); }
// Hands out the queue itself, so the caller removes the lines it has used.
std::deque<std::string>& ComputerUnixHTTPResponseDecoder::lines() noexcept { return impl_->ready; }

}  // namespace lumorra::mackit
