/*
 * Turns the text of a dBase index expression into a tree of typed nodes and computes its value
 * from the raw bytes of one record. The parser checks operand types while it builds, and a null
 * node from any level travels up until parse() returns nothing. The evaluator therefore walks the
 * finished tree without testing types again. Nodes keep their own copies of literals and field
 * definitions, so a parsed expression no longer needs its source text or the field list. Letter
 * case is changed as code page 1251, and numbers become text through dbaseStr().
 */
#include "tables/TagExpression.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tables/FileName.h"
#include "text/Codepage.h"

namespace tables {

namespace {

// Literal and Field are the leaves, which read their own members of a node; every other value
// works on the node's args.
enum class Op {
    Literal,
    Field,
    Upper,
    Lower,
    Trim,
    Left,
    Substr,
    Str,
    Dtos,
    Add,
    Sub,
    Neg,
    Eq,
    Exact,
    Ne,
    Lt,
    Le,
    Gt,
    Ge,
    In,
    And,
    Or,
    Not
};

// Argument counts outside minArgs to maxArgs make the whole expression unparsable. The argument
// types are not in the table but are worked out in Parser::call().
struct Function {
    const char* name;
    Op op;
    int minArgs, maxArgs;
};

constexpr Function kFunctions[] = {
    {"UPPER", Op::Upper, 1, 1}, {"LOWER", Op::Lower, 1, 1},   {"TRIM", Op::Trim, 1, 1}, {"RTRIM", Op::Trim, 1, 1},
    {"LEFT", Op::Left, 2, 2},   {"SUBSTR", Op::Substr, 2, 3}, {"STR", Op::Str, 1, 3},   {"DTOS", Op::Dtos, 1, 1},
};

// Works on Unicode because the distance between cases is regular there: 0x20 for Latin letters and
// the main Cyrillic block, 0x50 for the row from 0x450, and 1 for the pair 0x490/0x491. For
// example 0x451 becomes 0x401. Characters outside these ranges come back unchanged.
char32_t caseOf(char32_t c, bool toUpper) {
    if (toUpper) {
        if ((c >= U'a' && c <= U'z') || (c >= 0x430 && c <= 0x44F))
            return c - 0x20;
        if (c >= 0x450 && c <= 0x45F)
            return c - 0x50;
        return c == 0x491 ? 0x490 : c;
    }
    if ((c >= U'A' && c <= U'Z') || (c >= 0x410 && c <= 0x42F))
        return c + 0x20;
    if (c >= 0x400 && c <= 0x40F)
        return c + 0x50;
    return c == 0x490 ? 0x491 : c;
}

// Goes byte by byte, so the result is as long as the input, which matters for fixed-width keys. A
// byte whose character has no other case is left alone rather than converted there and back.
std::string changeCase(std::string_view text, bool toUpper) {
    std::string out(text);
    for (char& ch : out) {
        const char32_t c = codepage::cp1251ToUnicode(static_cast<unsigned char>(ch));
        const char32_t to = caseOf(c, toUpper);
        if (to != c)
            ch = codepage::unicodeToCp1251(to);
    }
    return out;
}

// Strips blanks (0x20) only; tabs and zero bytes at the end stay.
std::string rtrim(std::string_view s) {
    std::size_t n = s.size();
    while (n > 0 && s[n - 1] == ' ')
        --n;
    return std::string(s.substr(0, n));
}

} // namespace

// The type letter is that of the node's result: C text, N number, D date or L logical. It is fixed
// at parse time. Nodes are const once built and shared, so copies of an expression can use the
// same tree.
struct TagExpression::Node {
    Op op = Op::Literal;
    char type = 'C';
    Value literal;
    FieldDef field{};
    std::vector<std::shared_ptr<const Node>> args;
};

namespace {

using NodePtr = std::shared_ptr<const TagExpression::Node>;
using Node = TagExpression::Node;
using Value = TagExpression::Value;

// Recursive descent over the text; any failure ends the parse with nothing.
class Parser {
public:
    // Both the text and the field list are only borrowed, so they must outlive the parser, though
    // not the tree it returns.
    Parser(std::string_view text, const std::vector<FieldDef>& fields) : s_(text), fields_(fields) {}

    // The text must be used up to its end: "NAME)" parses NAME, stops at the parenthesis and is
    // refused as a whole.
    NodePtr parse() {
        NodePtr root = orExpr();
        skipBlanks();
        return root && pos_ == s_.size() ? root : nullptr;
    }

private:
    void skipBlanks() {
        while (pos_ < s_.size() && (s_[pos_] == ' ' || s_[pos_] == '\t'))
            ++pos_;
    }

    // Takes word (an operator or a dotted keyword such as .AND.) when it comes next.
    bool take(std::string_view word) {
        // Blanks stay skipped even when the word does not match, which is harmless since every
        // caller would skip them anyway. The match is a plain prefix test without regard to what
        // follows, so callers must try longer operators before shorter ones.
        skipBlanks();
        if (s_.size() - pos_ < word.size() || !equalsNoCase(s_.substr(pos_, word.size()), word))
            return false;
        pos_ += word.size();
        return true;
    }

    static NodePtr make(Op op, char type, std::vector<NodePtr> args) {
        auto n = std::make_shared<Node>();
        n->op = op;
        n->type = type;
        n->args = std::move(args);
        return n;
    }

    // The loosest binding level; each level below binds tighter, down to primary(). A lone operand
    // passes through with whatever type it has, and only an actual .OR. demands logical operands.
    NodePtr orExpr() {
        NodePtr left = andExpr();
        while (left && take(".OR.")) {
            NodePtr right = andExpr();
            if (!right || left->type != 'L' || right->type != 'L')
                return nullptr;
            left = make(Op::Or, 'L', {left, right});
        }
        return left;
    }

    NodePtr andExpr() {
        NodePtr left = notExpr();
        while (left && take(".AND.")) {
            NodePtr right = notExpr();
            if (!right || left->type != 'L' || right->type != 'L')
                return nullptr;
            left = make(Op::And, 'L', {left, right});
        }
        return left;
    }

    NodePtr notExpr() {
        // Blanks must go first because the test for "!" reads s_[pos_] directly. A "!" followed by
        // "=" is left alone, being the start of the operator "!=". As the operand is a whole
        // comparison, .NOT. A = B means .NOT. (A = B).
        skipBlanks();
        if (take(".NOT.") || (pos_ + 1 < s_.size() && s_[pos_] == '!' && s_[pos_ + 1] != '=' && take("!"))) {
            NodePtr inner = notExpr();
            return inner && inner->type == 'L' ? make(Op::Not, 'L', {inner}) : nullptr;
        }
        return comparison();
    }

    NodePtr comparison() {
        NodePtr left = additive();
        if (!left)
            return nullptr;
        // Order matters: "==" stands before "=", and "<>" and "<=" before "<", otherwise the short
        // form would match and leave a stray character behind.
        static constexpr std::pair<const char*, Op> kOps[] = {
            {"==", Op::Exact}, {"<>", Op::Ne}, {"!=", Op::Ne}, {"<=", Op::Le}, {">=", Op::Ge},
            {"=", Op::Eq},     {"#", Op::Ne},  {"<", Op::Lt},  {">", Op::Gt},  {"$", Op::In}};
        for (const auto& [word, op] : kOps) {
            if (!take(word))
                continue;
            // At most one comparison is taken per level, so A = B = C leaves "= C" unread and
            // fails. Both sides need the same type, and logical values cannot be compared.
            NodePtr right = additive();
            if (!right || right->type != left->type || left->type == 'L')
                return nullptr;
            const bool ordering = op == Op::Lt || op == Op::Le || op == Op::Gt || op == Op::Ge;
            // Ordering of texts depends on settings of the other program that the file does not record.
            if ((ordering && left->type == 'C') || (op == Op::In && left->type != 'C'))
                return nullptr;
            return make(op, 'L', {left, right});
        }
        return left;
    }

    // Groups from the left, so 10-3-2 gives 5. Both operands must be texts or both numbers; dates
    // are refused, as is mixing a text with a number.
    NodePtr additive() {
        NodePtr left = unary();
        for (;;) {
            if (!left)
                return nullptr;
            Op op;
            if (take("+"))
                op = Op::Add;
            else if (take("-"))
                op = Op::Sub;
            else
                return left;
            NodePtr right = unary();
            if (!right || right->type != left->type || (left->type != 'C' && left->type != 'N'))
                return nullptr;
            left = make(op, left->type, {left, right});
        }
    }

    NodePtr unary() {
        if (take("-")) {
            NodePtr inner = unary();
            return inner && inner->type == 'N' ? make(Op::Neg, 'N', {inner}) : nullptr;
        }
        // A plus sign needs no node of its own; the operand is returned as it is, once known to be
        // a number.
        if (take("+")) {
            NodePtr inner = unary();
            return inner && inner->type == 'N' ? inner : nullptr;
        }
        return primary();
    }

    // The node's op is left at its default, Literal.
    NodePtr literal(Value v) {
        auto n = std::make_shared<Node>();
        n->type = v.type;
        n->literal = std::move(v);
        return n;
    }

    NodePtr primary() {
        skipBlanks();
        if (pos_ >= s_.size())
            return nullptr;
        const char c = s_[pos_];
        if (take("(")) {
            NodePtr inner = orExpr();
            return inner && take(")") ? inner : nullptr;
        }
        // A text runs to the first closing mark, with no escapes, and its blanks are kept. A text
        // opened with one kind of quote may hold the other kind.
        if (c == '\'' || c == '"' || c == '[') {
            const char close = c == '[' ? ']' : c;
            const std::size_t end = s_.find(close, pos_ + 1);
            if (end == std::string_view::npos)
                return nullptr;
            Value v;
            v.text = std::string(s_.substr(pos_ + 1, end - pos_ - 1));
            pos_ = end + 1;
            return literal(std::move(v));
        }
        if (take(".T.") || take(".F.")) {
            Value v;
            v.type = 'L';
            // After the match pos_ is just past the closing dot, so the letter lies two back: for
            // ".T." at 0, pos_ is 3 and s_[1] is the T.
            v.logical = std::toupper(static_cast<unsigned char>(s_[pos_ - 2])) == 'T';
            return literal(std::move(v));
        }
        if (std::isdigit(static_cast<unsigned char>(c)) ||
            (c == '.' && pos_ + 1 < s_.size() && std::isdigit(static_cast<unsigned char>(s_[pos_ + 1])))) {
            std::size_t end = pos_;
            while (end < s_.size() && (std::isdigit(static_cast<unsigned char>(s_[end])) || s_[end] == '.'))
                ++end;
            const std::string digits(s_.substr(pos_, end - pos_));
            // The scan accepts digits and points freely, so 1.2.3 is caught here. Signs are
            // handled in unary().
            if (digits.find('.') != digits.rfind('.'))
                return nullptr;
            pos_ = end;
            Value v;
            v.type = 'N';
            v.number = std::strtod(digits.c_str(), nullptr);
            return literal(std::move(v));
        }
        if (!std::isalpha(static_cast<unsigned char>(c)) && c != '_')
            return nullptr;
        std::size_t end = pos_;
        while (end < s_.size() && (std::isalnum(static_cast<unsigned char>(s_[end])) || s_[end] == '_'))
            ++end;
        const std::string_view name = s_.substr(pos_, end - pos_);
        pos_ = end;
        // A name followed by "(" is a function even if a field has the same name.
        if (take("("))
            return call(name);
        for (const FieldDef& f : fields_) {
            if (!equalsNoCase(f.name, name))
                continue;
            // Other field types, such as memo, have no value that can be computed from the record
            // alone.
            if (f.type != 'C' && f.type != 'N' && f.type != 'D' && f.type != 'L')
                return nullptr;
            auto n = std::make_shared<Node>();
            n->op = Op::Field;
            n->type = f.type;
            n->field = f;
            return n;
        }
        return nullptr;
    }

    // The arguments of a function whose opening parenthesis was taken.
    NodePtr call(std::string_view name) {
        // An unknown name ends the parse, since guessing would give wrong keys.
        const Function* fn = nullptr;
        for (const Function& f : kFunctions)
            if (equalsNoCase(f.name, name))
                fn = &f;
        if (!fn)
            return nullptr;
        std::vector<NodePtr> args;
        if (!take(")")) {
            do {
                NodePtr arg = orExpr();
                if (!arg)
                    return nullptr;
                args.push_back(std::move(arg));
            } while (take(","));
            if (!take(")"))
                return nullptr;
        }
        const int n = static_cast<int>(args.size());
        // Every minArgs is at least 1, so this test also makes args[0] below valid for a call like
        // UPPER().
        if (n < fn->minArgs || n > fn->maxArgs)
            return nullptr;
        // What each function takes: its first argument, then numbers.
        const char first = fn->op == Op::Str ? 'N' : fn->op == Op::Dtos ? 'D' : 'C';
        if (args[0]->type != first)
            return nullptr;
        for (int i = 1; i < n; ++i)
            if (args[static_cast<std::size_t>(i)]->type != 'N')
                return nullptr;
        return make(fn->op, 'C', std::move(args));
    }

    std::string_view s_;
    const std::vector<FieldDef>& fields_;
    // Never passes s_.size(), which keeps the subtraction in take() from wrapping.
    std::size_t pos_ = 0;
};

Value text(std::string s) {
    Value v;
    v.text = std::move(s);
    return v;
}

Value logical(bool b) {
    Value v;
    v.type = 'L';
    v.logical = b;
    return v;
}

// Needs a record laid out as the field list given to parse(), since offset and width are used
// unchecked.
Value fieldValue(const FieldDef& f, const char* record) {
    const std::string_view raw(record + f.offset, static_cast<std::size_t>(f.width));
    Value v;
    v.type = f.type;
    switch (f.type) {
    case 'N': {
        // The copy gives strtod the terminating zero that record bytes lack. A blank field yields
        // 0.
        const std::string digits = rtrim(raw);
        v.number = std::strtod(digits.c_str(), nullptr);
        break;
    }
    case 'L':
        // strchr also finds the terminating zero of its list, so a zero byte must be excluded
        // separately.
        v.logical = !raw.empty() && std::strchr("TtYy", raw[0]) != nullptr && raw[0] != '\0';
        break;
    default:
        // Texts keep their trailing blanks at full field width; dates stay in their stored
        // character form.
        v.text = std::string(raw);
    }
    return v;
}

// A count argument as dBase takes it: the whole part of the number. Counts past any text's length are held
// there, so that a damaged expression cannot ask for more.
long long countOf(const Value& v) {
    constexpr double kLimit = 1 << 16;
    // NaN would pass through the limits below, and converting it to an integer is undefined.
    // Otherwise the fraction is dropped: 2.9 gives 2.
    if (std::isnan(v.number))
        return 0;
    return static_cast<long long>(std::max(-kLimit, std::min(kLimit, v.number)));
}

// Operands are computed only when arg() is called, so And and Or skip the right side when the left
// decides. Types are relied on as the parser checked them.
Value eval(const Node& n, const char* record) {
    auto arg = [&](std::size_t i) { return eval(*n.args[i], record); };
    switch (n.op) {
    case Op::Literal:
        return n.literal;
    case Op::Field:
        return fieldValue(n.field, record);
    case Op::Upper:
        return text(upper1251(arg(0).text));
    case Op::Lower:
        return text(lower1251(arg(0).text));
    case Op::Trim:
        return text(rtrim(arg(0).text));
    case Op::Left: {
        const std::string s = arg(0).text;
        const long long count = countOf(arg(1));
        return text(count <= 0 ? std::string() : s.substr(0, static_cast<std::size_t>(count)));
    }
    case Op::Substr: {
        const std::string s = arg(0).text;
        const long long start = countOf(arg(1));
        // Positions count from 1: SUBSTR("ABCDE", 2, 3) gives "BCD". A start outside the text
        // yields an empty text, and the test also keeps substr from throwing.
        if (start < 1 || start > static_cast<long long>(s.size()))
            return text("");
        const std::size_t from = static_cast<std::size_t>(start - 1);
        if (n.args.size() < 3)
            return text(s.substr(from));
        const long long count = countOf(arg(2));
        return text(count <= 0 ? std::string() : s.substr(from, static_cast<std::size_t>(count)));
    }
    case Op::Str: {
        const double number = arg(0).number;
        // STR without further arguments gives 10 characters and no decimals.
        const int width = n.args.size() > 1 ? static_cast<int>(countOf(arg(1))) : 10;
        const int decimals = n.args.size() > 2 ? static_cast<int>(countOf(arg(2))) : 0;
        return text(dbaseStr(number, width, decimals));
    }
    case Op::Dtos:
        // A date's value already is its stored text; only the type changes, from D to C.
        return text(arg(0).text);
    case Op::Add:
    case Op::Sub: {
        const Value a = arg(0), b = arg(1);
        if (n.type == 'N') {
            Value v;
            v.type = 'N';
            v.number = n.op == Op::Add ? a.number + b.number : a.number - b.number;
            return v;
        }
        if (n.op == Op::Add)
            return text(a.text + b.text);
        // Minus on texts moves the left side's trailing blanks to the end: "AB  " - "CD" gives
        // "ABCD  ". The length stays the sum of both.
        const std::string kept = rtrim(a.text);
        return text(kept + b.text + std::string(a.text.size() - kept.size(), ' '));
    }
    case Op::Neg: {
        Value v = arg(0);
        v.number = -v.number;
        return v;
    }
    case Op::Not:
        return logical(!arg(0).logical);
    case Op::And:
        return logical(arg(0).logical && arg(1).logical);
    case Op::Or:
        return logical(arg(0).logical || arg(1).logical);
    case Op::In: {
        const Value a = arg(0), b = arg(1);
        // True when the left text occurs inside the right one, blanks included; an empty left text
        // is always found.
        return logical(b.text.find(a.text) != std::string::npos);
    }
    default:
        break;
    }
    // Comparisons.
    const Value a = arg(0), b = arg(1);
    int c = 0;
    if (a.type == 'N') {
        c = a.number < b.number ? -1 : a.number > b.number ? 1 : 0;
    } else if (n.op == Op::Exact) {
        // Trailing blanks do not count for "==", so a padded field can equal a shorter literal.
        c = rtrim(a.text) == rtrim(b.text) ? 0 : 1;
    } else if (a.type == 'C') {
        // The left text is taken only as far as the right one reaches.
        c = a.text.compare(0, b.text.size(), b.text) == 0 ? 0 : 1;
    } else {
        // Dates compare as text, which is also their calendar order because year, month and day
        // are stored in that order.
        c = a.text.compare(b.text);
    }
    switch (n.op) {
    case Op::Eq:
    case Op::Exact:
        return logical(c == 0);
    case Op::Ne:
        return logical(c != 0);
    case Op::Lt:
        return logical(c < 0);
    case Op::Le:
        return logical(c <= 0);
    case Op::Gt:
        return logical(c > 0);
    // Only Ge gets here.
    default:
        return logical(c >= 0);
    }
}

} // namespace

// Gives nothing for any text the parser does not fully understand, so a caller never gets a partly
// parsed expression.
std::optional<TagExpression> TagExpression::parse(std::string_view text, const std::vector<FieldDef>& fields) {
    NodePtr root = Parser(text, fields).parse();
    if (!root)
        return std::nullopt;
    return TagExpression(std::move(root));
}

char TagExpression::type() const {
    return root_->type;
}

TagExpression::Value TagExpression::evaluate(const char* record) const {
    return eval(*root_, record);
}

std::string upper1251(std::string_view text) {
    return changeCase(text, true);
}

std::string lower1251(std::string_view text) {
    return changeCase(text, false);
}

// The result is exactly width characters, padded on the left, after width is capped at
// kMaxStrWidth; a width below 1 gives an empty text.
std::string dbaseStr(double number, int width, int decimals) {
    if (width < 1)
        return "";
    width = std::min(width, kMaxStrWidth);
    // Two places are kept for a digit and the point: width 5 with 9 decimals is cut to 3 decimals.
    decimals = std::max(0, std::min(decimals, width > 1 ? width - 2 : 0));
    const double scale = std::pow(10.0, decimals);
    // Rounding comes before printing because snprintf usually rounds exact halves to even: 2.5
    // without decimals must give 3, not 2.
    const double rounded = std::round(number * scale) / scale; // std::round goes half away from zero
    char buf[400];
    // Also catches a product with scale that overflowed to infinity. The limit keeps the whole
    // part within 300 digits, which the buffer can hold.
    if (!std::isfinite(rounded) || std::fabs(rounded) >= 1e300)
        return std::string(static_cast<std::size_t>(width), '*');
    // Adding 0.0 turns negative zero into plain zero, so -0.4 without decimals prints as "0" and
    // not "-0".
    std::snprintf(buf, sizeof buf, "%*.*f", width, decimals, rounded + 0.0);
    const std::string out = buf;
    // The width given to snprintf is only a minimum; a number that needs more becomes asterisks,
    // so 12345 in width 3 gives "***".
    return out.size() > static_cast<std::size_t>(width) ? std::string(static_cast<std::size_t>(width), '*') : out;
}

} // namespace tables
