#include "Email/EmailMessage.hpp"
#include "System/ASCII.hpp"
#include "System/Base64.hpp"
#include "System/Errors.hpp"
#include "System/UUID.hpp"
#include "System/Unicode.hpp"

namespace dorovuzeze {

// Names the application in Message-IDs; ".invalid" is reserved, so it can never be a real host.
static constexpr const char* messageIDDomain = "dorovuzeze.invalid";

// Base64 in lines of 76 characters separated by CRLF.
static std::string wrappedBase64(std::string_view bytes) {
    const std::string encoded = base64Encode(bytes);
    std::string out;
    out.reserve(encoded.size() + encoded.size() / 76 * 2 + 2);
    for (std::size_t at = 0; at < encoded.size(); at += 76) {
        if (at > 0) out += "\r\n";
        out.append(encoded, at, 76);
    }
    return out;
}

Bytes EmailMessage::mime(const std::string& from, const std::string& to, const UUID& runID) const {
    // The address pattern admits no line break or space, so neither address can add a header.
    if (!validAddress(from) || !validAddress(to))
        throw BackupError("Enter valid sender and recipient email addresses.");
    const std::string upper = runID.string();
    const std::string lower = ascii::lowercased(upper);
    const std::string boundary = "tavo-" + upper;

    std::string message;
    message += "From: DoroVuzeze <" + from + ">\n";
    message += "To: " + to + "\n";
    message += "Subject: =?UTF-8?B?" + base64Encode(subject) + "?=\n";
    message += "Message-ID: <" + lower + "@" + messageIDDomain + ">\n";
    message += "MIME-Version: 1.0\n";
    message += "Content-Type: multipart/alternative; boundary=\"" + boundary + "\"\n";
    message += "\n";
    message += "--" + boundary + "\n";
    message += "Content-Type: text/plain; charset=UTF-8\n";
    message += "Content-Transfer-Encoding: base64\n";
    message += "\n";
    message += wrappedBase64(text) + "\n";
    message += "--" + boundary + "\n";
    message += "Content-Type: text/html; charset=UTF-8\n";
    message += "Content-Transfer-Encoding: base64\n";
    message += "\n";
    message += wrappedBase64(html) + "\n";
    message += "--" + boundary + "--\n";

    // Every line end becomes CRLF, the ones inside the bodies included, and none is doubled.
    Bytes out;
    out.reserve(message.size() + message.size() / 38 + 16);
    for (std::size_t i = 0; i < message.size(); ++i) {
        const char c = message[i];
        if (c == '\r' && i + 1 < message.size() && message[i + 1] == '\n') continue;
        if (c == '\n') out.push_back('\r');
        out.push_back(static_cast<std::uint8_t>(c));
    }
    return out;
}

}  // namespace dorovuzeze
