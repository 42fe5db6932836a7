// Method declarations as the host reads them.
#include <string>
#include <string_view>

#include "host/classes.h"
#include "host/text.h"

namespace tarnhost {

// Declarations: "Name(a as Integer,b as Picture) as Picture"

bool ParseDeclaration(std::string_view text, Declaration* out, std::string* error) {
    // Filled privately and moved into *out as the last step, so a declaration that fails leaves
    // the caller's value as it was.
    Declaration d;
    auto fail = [&](const char* why) {
        if (error) *error = std::string(why) + " in declaration \"" + std::string(text) + "\"";
        return false;
    };
    // The parameter list runs to the parenthesis that closes the first one;
    // a result type such as "UInt8()" has parentheses of its own.
    const std::size_t open = text.find('(');
    std::size_t close = std::string_view::npos;
    int depth = 0;
    // In "F(a as UInt8()) as X" the depth goes 1, 2, 1, 0, so the scan stops at the second closing
    // parenthesis and not at the one inside the type. If the depth never returns to 0, close stays
    // npos and the text is refused.
    for (std::size_t i = open; open != std::string_view::npos && i < text.size(); ++i) {
        if (text[i] == '(') ++depth;
        if (text[i] == ')' && --depth == 0) {
            close = i;
            break;
        }
    }
    if (open == std::string_view::npos || close == std::string_view::npos) return fail("no parameter list");
    d.name = std::string(Trim(text.substr(0, open)));
    if (!IsIdentifier(d.name)) return fail("bad method name");
    std::string_view params = Trim(text.substr(open + 1, close - open - 1));
    std::string_view rest = Trim(text.substr(close + 1));
    // "Name()" skips the loop and is valid with no parameters.
    while (!params.empty()) {
        // Splits at every comma, even one inside a type's own parentheses.
        const std::size_t comma = params.find(',');
        std::string_view one = Trim(params.substr(0, comma));
        params = comma == std::string_view::npos ? std::string_view() : params.substr(comma + 1);
        const std::size_t as = one.find(" as ");
        if (as == std::string_view::npos) return fail("parameter without a type");
        Parameter p{std::string(Trim(one.substr(0, as))), std::string(Trim(one.substr(as + 4)))};
        if (!IsIdentifier(p.name) || p.type.empty()) return fail("bad parameter");
        d.params.push_back(std::move(p));
        // In "a as Integer," nothing is left after the comma, so the loop would end and accept the
        // text without this check.
        if (comma != std::string_view::npos && params.empty()) return fail("empty parameter");
    }
    if (!rest.empty()) {
        // substr shortens a count that runs past the end, so a rest of one or two characters just
        // fails the comparison.
        if (rest.substr(0, 3) != "as ") return fail("text after the parameter list");
        d.result = std::string(Trim(rest.substr(3)));
        if (d.result.empty()) return fail("no result type");
    }
    *out = std::move(d);
    return true;
}

}  // namespace tarnhost
