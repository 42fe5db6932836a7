// tarn-host describe, and what the commands share.
#include "cli/commands.h"

#include <cstdio>
#include <string>

namespace tarnhost {

// Turns error codes into message text and prints the class records the host holds, either as one
// JSON object or as indented text. CommandDescribe parses its options first, then walks the host's
// plug-ins and the classes of each. JsonClass and TextClass report the same fields in the same
// order, so a field added to one belongs in the other too. The JSON is gathered in one string and
// written at the end, while the text goes out line by line.
const char* ErrorCodeText(int code) {
    switch (code) {
        case 2: return "a source picture cannot be locked or is not 32 bits per pixel";
        case 3: return "a new picture for a result or mask cannot be created";
        case 4: return "no usable argument, or arguments that differ in size";
    }
    return "unknown error code";
}

namespace {

// Returns s with its surrounding quotes, so callers add none. Bytes from 0x20 up, other than the
// quote and the backslash, pass through unchanged, so the output is valid UTF-8 only if s is.
std::string Json(const std::string& s) {
    std::string out = "\"";
    // Unsigned matters: as a signed char, a byte such as 0xC3 would be negative, pass the test for
    // below 0x20 and be escaped as a control character.
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

std::string JsonClass(const ClassInfo& c) {
    std::string o = "{\"name\": " + Json(c.name);
    o += ", \"superclass\": " + (c.superName.empty() ? std::string("null") : Json(c.superName));
    o += ", \"dataSize\": " + std::to_string(c.dataSize);
    o += ", \"dataOffset\": " + std::to_string(c.dataOffset);
    o += std::string(", \"hasConstructor\": ") + (c.constructor ? "true" : "false");
    o += std::string(", \"hasDestructor\": ") + (c.destructor ? "true" : "false");
    o += ", \"interfaces\": " + Json(c.interfaces);
    o += ", \"flags\": " + std::to_string(c.flags);
    o += ", \"methodRowWords\": " + std::to_string(c.methodRowWords);
    o += ", \"properties\": [";
    for (std::size_t i = 0; i < c.properties.size(); ++i) {
        const PropertyInfo& p = c.properties[i];
        // The separator goes before each element but the first, so an empty list gives [] and no
        // comma trails. The std::string is needed because two character pointers cannot be added.
        o += (i ? ", " : "") + std::string("{\"name\": ") + Json(p.name) + ", \"type\": " + Json(p.type) +
             ", \"flags\": " + std::to_string(p.flags) + ", \"offset\": " + std::to_string(p.fieldOffset) + "}";
    }
    o += "], \"methods\": [";
    for (std::size_t i = 0; i < c.methods.size(); ++i) {
        const MethodInfo& m = c.methods[i];
        // A method without flags gives null, which keeps it apart from one whose flags are 0.
        o += (i ? ", " : "") + std::string("{\"declaration\": ") + Json(m.declaration) +
             ", \"flags\": " + (m.hasFlags ? std::to_string(m.flags) : std::string("null")) + "}";
    }
    return o + "]}";
}

void TextClass(const ClassInfo& c) {
    std::printf("  class %s\n", c.name.c_str());
    std::printf("    superclass    %s\n", c.superName.empty() ? "(none)" : c.superName.c_str());
    // The casts make the arguments match %lld whatever integer type the fields have.
    std::printf("    data          %lld bytes at offset %lld\n", static_cast<long long>(c.dataSize),
                static_cast<long long>(c.dataOffset));
    std::printf("    constructor   %s\n", c.constructor ? "yes" : "no");
    std::printf("    destructor    %s\n", c.destructor ? "yes" : "no");
    std::printf("    interfaces    \"%s\"\n", c.interfaces.c_str());
    std::printf("    flags         %lld\n", static_cast<long long>(c.flags));
    std::printf("    method rows   %d words\n", c.methodRowWords);
    for (const PropertyInfo& p : c.properties)
        std::printf("    property      %s as %s, flags %lld, offset %lld\n", p.name.c_str(), p.type.c_str(),
                    static_cast<long long>(p.flags), static_cast<long long>(p.fieldOffset));
    for (const MethodInfo& m : c.methods) {
        if (m.hasFlags)
            std::printf("    method        %s, flags %lld\n", m.declaration.c_str(), static_cast<long long>(m.flags));
        else
            std::printf("    method        %s\n", m.declaration.c_str());
    }
}

}  // namespace

constexpr OptionForm kDescribeOptions[] = {
    {"--json", nullptr, Flag(), Presence::kOptional, "the same as one JSON object"},
};

constexpr ExitStatus kDescribeStatuses[] = {
    {kExitOk,    "done"},
    {kExitUsage, "bad options or plug-ins"},
};

constexpr CommandForm kDescribe = {
    "describe", nullptr, nullptr, 0, 0,
    "Prints every loaded plug-in and the classes it registered, with every\n"
    "field of their records.",
    kDescribeOptions, kDescribeStatuses, {},
};

int CommandDescribe(Host& host, const Args& args) {
    ParsedOptions options;
    int ended = kExitOk;
    // On false the command is over, and ended holds the status to return.
    if (!ParseOptions(kDescribe, args, &options, &ended)) return ended;
    const bool json = options.Has("--json");
    if (json) {
        std::string o = "{\"plugins\": [";
        for (std::size_t i = 0; i < host.Plugins().size(); ++i) {
            const PluginInfo& p = *host.Plugins()[i];
            o += (i ? ", " : "") + std::string("{\"path\": ") + Json(p.path) + ", \"classes\": [";
            for (std::size_t k = 0; k < p.classes.size(); ++k) o += (k ? ", " : "") + JsonClass(*p.classes[k]);
            o += "]}";
        }
        o += "]}\n";
        std::fputs(o.c_str(), stdout);
        return kExitOk;
    }
    for (const auto& p : host.Plugins()) {
        std::printf("plug-in %s\n", p->path.c_str());
        if (p->classes.empty()) std::printf("  (no classes registered)\n");
        for (const ClassInfo* c : p->classes) TextClass(*c);
    }
    return kExitOk;
}

}  // namespace tarnhost
