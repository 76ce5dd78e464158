// The property lists the tool answers with: the subset the application reads.
#include <unistd.h>

#include <cerrno>

#include "DiskImageTool.hpp"
#include "System/Errors.hpp"
#include "System/Files.hpp"

namespace dorovuzeze::diskimage {

namespace {

// Escapes text for use between tags; quotes stay as they are, so the result does not suit an
// attribute value. Each input character is looked at once, so the ampersands added here are not
// escaped again.
std::string xmlEscaped(std::string_view text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            default: out.push_back(c);
        }
    }
    return out;
}

// The indent sets only the layout: one tab under the top dictionary for attachAnswer, three inside
// an image's own dictionary for infoAnswer.
std::string entitiesXML(const std::vector<Entity>& entities, const std::string& indent) {
    std::string out = indent + "<key>system-entities</key>\n" + indent + "<array>\n";
    for (const auto& entity : entities) {
        out += indent + "\t<dict>\n";
        out += indent + "\t\t<key>content-hint</key>\n" + indent + "\t\t<string>squashfs</string>\n";
        out +=
            indent + "\t\t<key>dev-entry</key>\n" + indent + "\t\t<string>" + xmlEscaped(entity.device) + "</string>\n";
        // An entity without a mount point leaves the key out rather than writing an empty string.
        if (entity.mountPoint) {
            out += indent + "\t\t<key>mount-point</key>\n" + indent + "\t\t<string>" + xmlEscaped(*entity.mountPoint) +
                   "</string>\n";
        }
        // Only a volume that stopped working says so; an answer without the key is usable.
        if (!entity.usable) out += indent + "\t\t<key>usable</key>\n" + indent + "\t\t<false/>\n";
        out += indent + "\t</dict>\n";
    }
    out += indent + "</array>\n";
    return out;
}

// The body becomes the inside of the top dictionary, so it must consist of whole key and value
// pairs, already escaped and ending in a newline.
std::string plistDocument(const std::string& body) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n" + body +
           "</dict>\n</plist>\n";
}

}  // namespace

std::string attachAnswer(const std::string& mountPoint) {
    return plistDocument(entitiesXML({Entity{"fuse", mountPoint}}, "\t"));
}

// With no images the key is still written, with an empty array.
std::string infoAnswer(const std::vector<Attached>& images) {
    std::string body = "\t<key>images</key>\n\t<array>\n";
    for (const auto& attached : images) {
        body += "\t\t<dict>\n\t\t\t<key>image-path</key>\n\t\t\t<string>" + xmlEscaped(attached.image) + "</string>\n";
        body += entitiesXML(attached.entities, "\t\t\t");
        body += "\t\t</dict>\n";
    }
    body += "\t</array>\n";
    return plistDocument(body);
}

void printOut(const std::string& text) {
    try {
        writeAll(STDOUT_FILENO, text, "standard output");
    } catch (const FileError& error) {
        // Turns a write error into the tool's own Failure with the system's reason, so callers
        // such as attach and info return 0 only once the answer is written.
        fail("Could not write the answer: " + systemReason(error.code().value()));
    }
}

}  // namespace dorovuzeze::diskimage
