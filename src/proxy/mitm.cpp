// CONNECT handling and the tunnel task.

#include "proxy/mitm.hpp"

#include <boost/asio/co_spawn.hpp>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include "cert/ca.hpp"
#include "cert/leaf.hpp"
#include "cert/openssl.hpp"
#include "proxy/exchange.hpp"
#include "proxy/pem_items.hpp"

namespace drovane::proxy::mitm {

// Without a port the default is 443. "a.test" gives a.test:443 and "[::1]:8443" gives host "::1"
// with 8443. ":80" fails with an empty host, and "a.test:" fails because parse_port rejects empty
// text.
Result<Authority> parse_authority(std::string_view text) {
    if (text.empty()) return fail("empty authority");
    std::string_view host;
    std::string_view port_text;
    if (text.starts_with('[')) {
        const auto close = text.find(']');
        if (close == std::string_view::npos) return fail("unclosed IPv6 bracket");
        host = text.substr(1, close - 1);
        if (host.empty()) return fail("empty host in authority");
        const auto rest = text.substr(close + 1);
        // Brackets with nothing after them also get port 443.
        if (rest.empty()) return Authority{std::string(host), 443};
        if (!rest.starts_with(':')) return fail("invalid format after IPv6 brackets");
        port_text = rest.substr(1);
    } else {
        // The split is at the last colon, and the host before it must contain no other colon.
        // Otherwise the whole text is taken as a bare IPv6 host on 443, so "::1:8443" never yields
        // port 8443.
        const auto colon = text.rfind(':');
        if (colon == std::string_view::npos) return Authority{std::string(text), 443};
        host = text.substr(0, colon);
        // Several colons without brackets: a bare IPv6 literal.
        if (host.find(':') != std::string_view::npos) return Authority{std::string(text), 443};
        if (host.empty()) return fail("empty host in authority");
        port_text = text.substr(colon + 1);
    }
    const auto port = http::parse_port(port_text);
    if (!port) return fail("invalid port");
    return Authority{std::string(host), *port};
}

namespace {

using cert::EvpPkeyPtr;
using cert::X509Ptr;

X509Ptr decode_certificate(const std::string& der) {
    // d2i_X509 advances the pointer it is given, hence the local copy. It returns null on
    // malformed DER, which the caller checks.
    auto data = reinterpret_cast<const unsigned char*>(der.data());
    return X509Ptr(d2i_X509(nullptr, &data, static_cast<long>(der.size())));
}

EvpPkeyPtr decode_key(const PemItem& item) {
    auto data = reinterpret_cast<const unsigned char*>(item.der.data());
    const auto size = static_cast<long>(item.der.size());
    // A PKCS#1 block is decoded with the RSA type given explicitly; any other label goes to
    // d2i_AutoPrivateKey, which detects the key type itself.
    if (item.label == "RSA PRIVATE KEY") return EvpPkeyPtr(d2i_PrivateKey(EVP_PKEY_RSA, nullptr, &data, size));
    return EvpPkeyPtr(d2i_AutoPrivateKey(nullptr, &data, size));
}

// The first PKCS#8 key, else the first PKCS#1 RSA key.
const PemItem* choose_key(const std::vector<PemItem>& items) {
    // The labels are tried in order across all items, so a PKCS#8 key later in the PEM wins over
    // an earlier RSA key.
    for (const char* label : {"PRIVATE KEY", "RSA PRIVATE KEY"}) {
        for (const auto& item : items) {
            if (item.label == label) return &item;
        }
    }
    return nullptr;
}

Status restrict_versions(asio::ssl::context& context) {
    if (SSL_CTX_set_min_proto_version(context.native_handle(), TLS1_2_VERSION) != 1 ||
        SSL_CTX_set_max_proto_version(context.native_handle(), TLS1_3_VERSION) != 1) {
        return fail(cert::openssl_error_text("cannot set protocol versions"));
    }
    return {};
}

// The first certificate is used as the leaf and the rest are added as chain certificates in order.
// The key must match the leaf before the context is returned, and each failing step reports its
// OpenSSL error text.
Result<TlsContext> server_context(const std::vector<X509Ptr>& chain, const EvpPkeyPtr& key) {
    auto context = std::make_shared<asio::ssl::context>(asio::ssl::context::tls_server);
    context->set_options(asio::ssl::context::default_workarounds | asio::ssl::context::no_compression);
    if (auto versions = restrict_versions(*context); !versions) return fail(versions.error());
    SSL_CTX* native = context->native_handle();
    if (chain.empty()) return fail("no certificates in PEM");
    if (SSL_CTX_use_certificate(native, chain.front().get()) != 1)
        return fail(cert::openssl_error_text("certificate rejected"));
    for (std::size_t i = 1; i < chain.size(); ++i) {
        if (SSL_CTX_add1_chain_cert(native, chain[i].get()) != 1)
            return fail(cert::openssl_error_text("chain certificate rejected"));
    }
    if (SSL_CTX_use_PrivateKey(native, key.get()) != 1) return fail(cert::openssl_error_text("private key rejected"));
    if (SSL_CTX_check_private_key(native) != 1)
        return fail(cert::openssl_error_text("private key does not match the certificate"));
    return context;
}

}  // namespace

Result<TlsContext> build_tls_server_config(const std::string& cert_pem, const std::string& key_pem) {
    auto cert_items = read_pem_items(cert_pem);
    if (!cert_items) return fail("failed to read certificates: " + cert_items.error());
    auto key_items = read_pem_items(key_pem);
    if (!key_items) return fail("failed to read PKCS8 keys: " + key_items.error());
    const PemItem* key_item = choose_key(*key_items);
    if (key_item == nullptr) return fail("no private keys found in PEM");

    // The OpenSSL error queue is emptied first, so the error text read after a failed decode
    // belongs to this build.
    ERR_clear_error();
    std::vector<X509Ptr> chain;
    for (const auto& item : *cert_items) {
        // Only CERTIFICATE items form the chain; other labels in the certificate PEM are skipped.
        if (item.label != "CERTIFICATE") continue;
        chain.push_back(decode_certificate(item.der));
        // The first certificate that fails to decode ends the build.
        if (!chain.back()) return fail("failed to read certificates: " + cert::openssl_error_text("bad certificate"));
    }
    EvpPkeyPtr key = decode_key(*key_item);
    if (!key) return fail("failed to create TLS server config: " + cert::openssl_error_text("bad private key"));
    // Creating the asio context can throw; that error is reported under the same prefix as the
    // other context failures.
    try {
        auto context = server_context(chain, key);
        if (!context) return fail("failed to create TLS server config: " + context.error());
        return context;
    } catch (const std::exception& error) {
        return fail(std::string("failed to create TLS server config: ") + error.what());
    }
}

namespace {

// The authority of a CONNECT target: the target itself in authority form,
// the authority of an absolute URI, none for a path.
std::optional<std::string> connect_authority(std::string_view target) {
    if (target.empty() || target.starts_with('/') || target == "*") return std::nullopt;
    const auto scheme_end = target.find("://");
    if (scheme_end == std::string_view::npos) return std::string(target);
    auto rest = target.substr(scheme_end + 3);
    rest = rest.substr(0, rest.find_first_of("/?#"));
    if (rest.empty()) return std::nullopt;
    return std::string(rest.substr(rest.find('@') == std::string_view::npos ? 0 : rest.find('@') + 1));
}

asio::awaitable<void> run_tunnel(tcp::socket socket, beast::flat_buffer buffer, TlsContext tls, std::string host,
                                 std::uint16_t port, RuntimeConfig config, tcp::endpoint client_address,
                                 EventSender sender) {
    // The stream takes over the socket, and this coroutine frame holds the stream, the buffer and
    // the context handle for the life of the tunnel.
    TlsStream stream(std::move(socket), *tls);
    // Bytes the client sent right behind its CONNECT begin its handshake.
    auto [handshake_error, used] =
        co_await stream.async_handshake(asio::ssl::stream_base::server, buffer.data(), use_tuple);
    if (handshake_error) {
        ProxyEvent failure = Error{"TLS handshake failed: " + handshake_error.message()};
        co_await sender.send(std::move(failure));
        co_return;
    }
    // The whole buffer was offered to the handshake as initial bytes, so it is emptied before HTTP
    // parsing starts on the decrypted stream.
    buffer.consume(buffer.size());

    // Every decrypted request is forwarded to the CONNECT host and port, whatever its own target
    // or Host says. Capturing by reference holds because serve_http is awaited within this frame.
    auto forward = [&](RequestParser& parser) {
        return forward_https(stream, buffer, parser, host, port, config, client_address, sender);
    };
    Status served = co_await serve_http(stream, buffer, forward);
    // After a serve error the tunnel ends with only an Error event and no TLS shutdown.
    if (!served) {
        ProxyEvent failure = Error{"HTTPS connection error: " + served.error()};
        co_await sender.send(std::move(failure));
        co_return;
    }
    // Sends close_notify, so a body that ends with the connection is seen whole.
    co_await stream.async_shutdown(use_tuple);
}

// Failures before the tunnel exists: an Error event, then a 500 answer.
asio::awaitable<Result<Next>> refuse(tcp::socket& client, const RequestParser& parser, const EventSender& sender,
                                     std::string event_text, std::string answer) {
    // The event is sent before the answer, so it is reported even when writing the 500 to the
    // client fails.
    ProxyEvent failure = Error{std::move(event_text)};
    co_await sender.send(std::move(failure));
    Response refusal = bare_response(bhttp::status::internal_server_error, std::move(answer));
    co_return co_await write_response(client, parser, std::move(refusal));
}

}  // namespace

asio::awaitable<Result<Next>> handle_connect(tcp::socket& client, beast::flat_buffer& buffer, RequestParser& parser,
                                             RuntimeConfig config, tcp::endpoint client_address, EventSender sender) {
    // A target without an authority, or one that fails to parse, gets a 400 with the reason, and
    // no event is sent.
    const auto authority_text = connect_authority(parser.get().target());
    auto authority = authority_text ? parse_authority(*authority_text) : fail("missing authority in CONNECT");
    if (!authority) {
        Response refusal = bare_response(bhttp::status::bad_request, authority.error());
        co_return co_await write_response(client, parser, std::move(refusal));
    }

    // Set-up failures: what the event says, and what the client is answered.
    std::string failure;
    std::string answer;
    // The CA is loaded or created for each CONNECT. The leaf certificate and TLS context are then
    // obtained through leaf_cache for the authority's host.
    auto ca = cert::load_or_create_ca(config.ca_dir);
    // Both results start as failures and are assigned inside the else-if conditions, so each step
    // runs only after the previous one succeeded.
    Result<cert::LeafCertificate> leaf = fail("");
    Result<TlsContext> tls = fail("");
    if (!ca) {
        failure = "failed to load CA: " + ca.error();
        answer = "proxy configuration error";
    } else if (leaf = cert::leaf_for_host(*ca, *config.leaf_cache, authority->host); !leaf) {
        failure = "failed to generate leaf cert: " + leaf.error();
        answer = "proxy certificate error";
    } else if (tls = config.leaf_cache->tls_context_for(authority->host, *leaf, build_tls_server_config); !tls) {
        failure = "failed to build TLS config: " + tls.error();
        answer = "proxy TLS error";
    }
    // Every error branch sets a prefixed failure text, so an empty one means the CA, leaf and
    // context are all ready.
    if (!failure.empty()) co_return co_await refuse(client, parser, sender, std::move(failure), std::move(answer));

    // The 200 answer echoes HTTP/1.0 to a 1.0 client and uses 1.1 otherwise.
    Response accepted(bhttp::status::ok, parser.get().version() == 10 ? 10 : 11);
    accepted.set("connection", "keep-alive");
    accepted.set(bhttp::field::date, http_date());
    auto [error, written] = co_await bhttp::async_write(client, accepted, use_tuple);
    if (error) {
        ProxyEvent failure = Error{"upgrade failed: " + error.message()};
        co_await sender.send(std::move(failure));
        // Nothing has been spawned yet, so the connection stays with the caller and ends with
        // Next::close.
        co_return Next::close;
    }
    const auto executor = client.get_executor();
    // The socket, the buffer with any early handshake bytes, and the config move into the tunnel
    // task, which then runs on the client's executor. The spawn's completion handler discards any
    // exception, so the tunnel reports only through its own events.
    auto tunnel = run_tunnel(std::move(client), std::move(buffer), std::move(*tls), authority->host, authority->port,
                             std::move(config), client_address, std::move(sender));
    asio::co_spawn(executor, std::move(tunnel), [](std::exception_ptr) {});
    // The socket has been moved into the tunnel, so client must not be used after this point.
    co_return Next::handed_over;
}

}  // namespace drovane::proxy::mitm
