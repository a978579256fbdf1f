// A small reader of sh's syntax that tells whether names appended to a
// command stay the arguments of its last simple command.
//
// The reader follows what dash does, as far as the end of a command can
// depend on it: quotes, backslashes and line continuations, comments,
// $( ), $(( )), ${ } and backquotes, here-documents (read at the next
// newline of their own level), reserved words and the compound commands
// they build, and the operators between commands. It is not a full parser:
// it only has to know where the text ends, and it refuses what sh itself
// would refuse, since then the names never reach the command either.
//
// Where shells differ it takes the stricter reading: the text in backquotes
// must be a whole command (dash quietly stops at a misplaced fi there), and
// a here-document must end before the names (dash lets one run to the end
// of the text). It follows dash where dash is the stricter: a redirected
// descriptor is one digit, and <& and >& take a digit or '-' only.
#include "sh_reader.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <iterator>
#include <utility>
#include <vector>

namespace pallix {

namespace {

bool is_ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool is_name_start(char c) { return is_ascii_alpha(c) || c == '_'; }
bool is_name_char(char c) { return is_name_start(c) || is_ascii_digit(c); }

bool is_name(const std::string& text) {
    return !text.empty() && is_name_start(text[0]) &&
           std::all_of(text.begin(), text.end(), is_name_char);
}

// Why the names cannot follow the command: `what` follows "command ", `so`
// (when there is one) says what would become of the names.
struct Refused {
    std::string what;
    std::string so;
};

[[noreturn]] void refuse(std::string what, std::string so = std::string()) {
    throw Refused{std::move(what), std::move(so)};
}

const char run_as_command[] = "the names would run as a command of their own";

struct Token {
    enum class Kind { word, op, redirect, newline, end };
    Kind kind = Kind::end;
    std::string text;    // as written, line continuations left out
    bool plain = false;  // a word without quotes, escapes or expansions
};

bool is_op(const Token& t, const char* text) { return t.kind == Token::Kind::op && t.text == text; }
bool is_plain_word(const Token& t, const char* text) {
    return t.kind == Token::Kind::word && t.plain && t.text == text;
}

bool is_reserved(const Token& t) {
    static const char* const words[] = {"if",  "then",  "else",  "elif", "fi", "do",
                                        "done", "case", "esac",  "while", "until",
                                        "for", "{",     "}",     "!",    "in"};
    return t.kind == Token::Kind::word && t.plain &&
           std::any_of(std::begin(words), std::end(words),
                       [&t](const char* word) { return t.text == word; });
}

// NAME=... before the command name sets a variable instead of naming the command.
bool is_assignment(const std::string& text) {
    const std::size_t eq = text.find('=');
    return eq != std::string::npos && eq > 0 && is_name(text.substr(0, eq));
}

std::string shown(const Token& t) {
    if (t.kind == Token::Kind::newline) return "a newline";
    return "'" + t.text + "'";
}

const char* closer_of(const std::string& opener) {
    if (opener == "if") return "fi";
    if (opener == "case") return "esac";
    if (opener == "{") return "}";
    if (opener == "(") return ")";
    return "done";  // while, until, for
}

[[noreturn]] void refuse_unexpected(const Token& t) {
    refuse("is not valid sh: unexpected " +
           (t.kind == Token::Kind::newline ? std::string("newline") : shown(t)));
}

[[noreturn]] void refuse_unclosed(const std::string& opener) {
    refuse("is not valid sh: '" + opener + "' is never closed by '" + closer_of(opener) + "'");
}

// The lists a command is made of, and what ends each of them.
enum class List {
    top,        // the whole command: ends with the text
    subst,      // $( ... )
    subshell,   // ( ... )
    brace,      // { ... }
    condition,  // if, elif, while, until ...: ends with then or do
    if_body,    // then ...: ends with elif, else or fi
    else_body,  // else ...: ends with fi
    loop_body,  // do ... done
    case_item,  // pattern) ...: ends with ;; or esac
};

bool ends(List list, const Token& t) {
    switch (list) {
        case List::top: return false;
        case List::subst:
        case List::subshell: return is_op(t, ")");
        case List::brace: return is_plain_word(t, "}");
        case List::condition: return is_plain_word(t, "then") || is_plain_word(t, "do");
        case List::if_body:
            return is_plain_word(t, "elif") || is_plain_word(t, "else") || is_plain_word(t, "fi");
        case List::else_body: return is_plain_word(t, "fi");
        case List::loop_body: return is_plain_word(t, "done");
        case List::case_item: return is_op(t, ";;") || is_plain_word(t, "esac");
    }
    return false;
}

struct HereDoc {
    std::string delimiter;
    bool quoted = false;      // its body is taken as it is, with no expansions
    bool strip_tabs = false;  // <<-
};

class Reader {
public:
    // `nested`: the text inside backquotes, which ends where they close, at
    // `depth` levels of nesting.
    Reader(const std::string& text, bool nested, int depth = 0)
        : text_(text), nested_(nested), depth_(depth) {}

    // Throws Refused when the names could not follow the text.
    void read();

private:
    // What the last command of the text was, for the names to follow.
    enum class Tail { named, unnamed, compound, function };

    // One level deeper while it lives, in each list, ${ } and $(( )): the
    // reader recurses once per level, and a text of a million "$(" would
    // otherwise overflow the stack.
    class Deeper {
    public:
        explicit Deeper(int& depth) : depth_(depth) {
            if (++depth_ > 200) refuse("is nested more than 200 levels deep");
        }
        ~Deeper() { --depth_; }
        Deeper(const Deeper&) = delete;
        Deeper& operator=(const Deeper&) = delete;

    private:
        int& depth_;
    };

    // The lexer.
    bool at_end() const { return pos_ >= text_.size(); }
    char cur() const { return text_[pos_]; }
    void skip_joins();
    Token lex();
    Token lex_redirect(std::string io_number);
    Token lex_word();
    void read_single_quote();
    void read_double_quote();
    void read_dollar(bool in_dquote);
    void read_subst();
    void read_arith();
    void read_param(bool in_dquote);
    void read_backquote(bool in_dquote);
    void read_heredocs();
    void read_heredoc(const HereDoc& doc);

    // The parser.
    const Token& peek();
    Token take();
    void skip_newlines();
    void parse_list(List list, const std::string& opener);
    void parse_and_or();
    void parse_pipeline();
    void parse_command();
    void parse_compound();
    void parse_for();
    void parse_case();
    void parse_simple();
    void parse_redirect();
    void parse_redirects_after(const std::string& closer);

    const std::string& text_;
    const bool nested_;
    int depth_;
    std::size_t pos_ = 0;
    Token look_;
    bool have_look_ = false;
    Token last_;  // the last token taken at this level
    Tail tail_ = Tail::named;
    std::string tail_word_;  // the closing word of a compound, or a function's name
    std::vector<std::vector<HereDoc>> pending_;  // per level of $( ), read at its next newline
    bool reading_delimiter_ = false;  // lexing the word after << or <<-
};

// A backslash before a newline joins the lines: sh drops both before it
// reads tokens (outside single quotes, comments and quoted here-documents).
void Reader::skip_joins() {
    while (pos_ + 1 < text_.size() && text_[pos_] == '\\' && text_[pos_ + 1] == '\n') pos_ += 2;
}

Token Reader::lex() {
    for (;;) {
        for (;;) {
            skip_joins();
            if (at_end() || (cur() != ' ' && cur() != '\t')) break;
            ++pos_;
        }
        if (at_end()) return Token{};
        const char c = cur();
        if (c == '#') {
            // A comment runs to the newline, backslashes and quotes included.
            pos_ = text_.find('\n', pos_);
            if (pos_ == std::string::npos) {
                pos_ = text_.size();
                if (nested_) return Token{};  // the backquotes end the comment
                refuse("ends inside a comment", "the names would be lost");
            }
            continue;
        }
        if (c == '\n') {
            ++pos_;
            read_heredocs();
            return Token{Token::Kind::newline, "\n", false};
        }
        if (c == ';' || c == '&' || c == '|') {
            ++pos_;
            skip_joins();
            std::string op(1, c);
            if (!at_end() && cur() == c) {
                op += c;
                ++pos_;
            }
            return Token{Token::Kind::op, op, false};
        }
        if (c == '(' || c == ')') {
            ++pos_;
            return Token{Token::Kind::op, std::string(1, c), false};
        }
        if (c == '<' || c == '>') return lex_redirect(std::string());
        Token word = lex_word();
        // A digit right before < or > is the descriptor redirected (dash
        // takes one digit only; 12>x is the word 12, then >x).
        if (word.plain && word.text.size() == 1 && is_ascii_digit(word.text[0]) && !at_end() &&
            (cur() == '<' || cur() == '>')) {
            return lex_redirect(word.text);
        }
        return word;
    }
}

Token Reader::lex_redirect(std::string io_number) {
    const char c = cur();
    ++pos_;
    skip_joins();
    std::string op = std::move(io_number);
    op += c;
    if (!at_end()) {
        const char n = cur();
        if (c == '<' && n == '<') {
            op += n;
            ++pos_;
            skip_joins();
            if (!at_end() && cur() == '-') {
                op += '-';
                ++pos_;
            }
        } else if ((c == '<' && (n == '&' || n == '>')) ||
                   (c == '>' && (n == '>' || n == '&' || n == '|'))) {
            op += n;
            ++pos_;
        }
    }
    return Token{Token::Kind::redirect, op, false};
}

Token Reader::lex_word() {
    Token word{Token::Kind::word, std::string(), true};
    for (;;) {
        skip_joins();
        if (at_end()) break;
        const char c = cur();
        if (std::strchr(" \t\n;&|()<>", c) != nullptr) break;
        const bool expands = c == '$' || c == '`';
        if (expands && reading_delimiter_) {  // dash expands nothing in a delimiter
            word.text += c;
            ++pos_;
            continue;
        }
        const std::size_t start = pos_;
        switch (c) {
            case '\\':
                if (pos_ + 1 >= text_.size()) {
                    refuse("ends with a backslash",
                           "the first name would not be an argument of its own");
                }
                pos_ += 2;
                break;
            case '\'':
                ++pos_;
                read_single_quote();
                break;
            case '"':
                ++pos_;
                read_double_quote();
                break;
            case '$': read_dollar(false); break;
            case '`':
                ++pos_;
                read_backquote(false);
                break;
            default:
                word.text += c;
                ++pos_;
                continue;
        }
        word.plain = false;
        word.text.append(text_, start, pos_ - start);
    }
    return word;
}

void Reader::read_single_quote() {
    const std::size_t close = text_.find('\'', pos_);
    if (close == std::string::npos) {
        refuse("leaves a single quote open", "the names would be quoted text");
    }
    pos_ = close + 1;
}

void Reader::read_double_quote() {
    for (;;) {
        if (at_end()) refuse("leaves a double quote open", "the names would be quoted text");
        const char c = cur();
        if (c == '"') {
            ++pos_;
            return;
        }
        if (c == '\\') {
            if (pos_ + 1 >= text_.size()) {
                refuse("leaves a double quote open", "the names would be quoted text");
            }
            pos_ += 2;
        } else if (c == '$' && !reading_delimiter_) {  // dash expands nothing in a delimiter
            read_dollar(true);
        } else if (c == '`' && !reading_delimiter_) {
            ++pos_;
            read_backquote(true);
        } else {
            ++pos_;
        }
    }
}

// At a '$': $( ), $(( )), ${ } and the one-byte special parameters are
// read here; a name, or a '$' that is only a '$', is left to the caller.
void Reader::read_dollar(bool in_dquote) {
    ++pos_;
    skip_joins();
    if (at_end()) return;
    if (cur() == '(') {
        ++pos_;
        skip_joins();
        if (!at_end() && cur() == '(') {
            ++pos_;
            read_arith();
        } else {
            read_subst();
        }
    } else if (cur() == '{') {
        ++pos_;
        read_param(in_dquote);
    } else if (is_ascii_digit(cur()) || std::strchr("@*#?$!-", cur()) != nullptr) {
        ++pos_;  // a special parameter: in $$( the ( is not a substitution's
    }
}

void Reader::read_subst() {
    // The inside is a list of its own, read with this reader; what it takes
    // says nothing about the level around it.
    const Token saved_last = last_;
    const Tail saved_tail = tail_;
    const std::string saved_word = tail_word_;
    pending_.emplace_back();
    parse_list(List::subst, "$(");
    take();  // the ')'
    if (!pending_.back().empty()) {
        refuse("has an unterminated here-document", "the names would be read as its text");
    }
    pending_.pop_back();
    last_ = saved_last;
    tail_ = saved_tail;
    tail_word_ = saved_word;
}

void Reader::read_arith() {
    const Deeper deeper(depth_);
    int depth = 0;
    for (;;) {
        skip_joins();
        if (at_end()) refuse("ends inside $( )", "the names would go to the command inside it");
        const char c = cur();
        ++pos_;
        if (c == '(') {
            ++depth;
        } else if (c == ')') {
            if (depth > 0) {
                --depth;
                continue;
            }
            skip_joins();
            if (at_end()) refuse("ends inside $( )", "the names would go to the command inside it");
            if (cur() != ')') refuse("is not valid sh: unbalanced parentheses in $(( ))");
            ++pos_;
            return;
        } else if (c == '\\') {
            if (at_end()) refuse("ends inside $( )", "the names would go to the command inside it");
            ++pos_;
        } else if (c == '\'') {
            read_single_quote();
        } else if (c == '"') {
            read_double_quote();
        } else if (c == '$') {
            --pos_;
            read_dollar(true);
        } else if (c == '`') {
            read_backquote(true);
        }
    }
}

void Reader::read_param(bool in_dquote) {
    const Deeper deeper(depth_);
    const auto next = [this]() -> char {
        skip_joins();
        if (at_end()) refuse("ends inside ${ }", "the names would be inside it");
        return cur();
    };
    // The parameter: sh stops with "Bad substitution" at anything else.
    const char* const bad = "is not valid sh: bad ${ } substitution";
    bool length = false;
    if (next() == '#') {
        ++pos_;
        if (next() == '}') {  // ${#}: the number of arguments
            ++pos_;
            return;
        }
        length = true;
    }
    char c = next();
    if (is_name_start(c)) {
        while (is_name_char(next())) ++pos_;
    } else if (is_ascii_digit(c)) {
        while (is_ascii_digit(next())) ++pos_;
    } else if (std::strchr("@*#?$!-", c) != nullptr) {
        ++pos_;
    } else {
        refuse(bad);
    }
    c = next();
    if (c == '}') {
        ++pos_;
        return;
    }
    if (length) refuse(bad);
    ++pos_;
    if (c == ':') {
        if (std::strchr("-=?+", next()) == nullptr) refuse(bad);
        ++pos_;
    } else if (c == '%' || c == '#') {
        if (next() == c) ++pos_;
    } else if (std::strchr("-=?+", c) == nullptr) {
        refuse(bad);
    }
    // The word, up to the '}' that is not quoted.
    for (;;) {
        c = next();
        if (c == '}') {
            ++pos_;
            return;
        }
        if (c == '\\') {
            // The escaped byte is taken as it is, a newline too.
            ++pos_;
            if (at_end()) refuse("ends inside ${ }", "the names would be inside it");
            ++pos_;
        } else if (c == '\'' && !in_dquote) {
            ++pos_;
            read_single_quote();
        } else if (c == '"') {
            ++pos_;
            read_double_quote();
        } else if (c == '$') {
            read_dollar(in_dquote);
        } else if (c == '`') {
            ++pos_;
            read_backquote(in_dquote);
        } else {
            ++pos_;
        }
    }
}

// The text up to the closing backquote, with the backslashes sh removes
// there removed, is a command of its own, read by a reader of its own.
void Reader::read_backquote(bool in_dquote) {
    std::string inside;
    for (;;) {
        if (at_end()) {
            refuse("ends inside backquotes", "the names would go to the command inside them");
        }
        const char c = cur();
        ++pos_;
        if (c == '`') break;
        if (c != '\\') {
            inside += c;
            continue;
        }
        if (at_end()) {
            refuse("ends inside backquotes", "the names would go to the command inside them");
        }
        const char n = cur();
        ++pos_;
        if (n == '\n') continue;
        if (n != '\\' && n != '`' && n != '$' && !(in_dquote && n == '"')) inside += '\\';
        inside += n;
    }
    try {
        Reader(inside, true, depth_).read();
    } catch (const Refused& inner) {
        const std::string invalid = "is not valid sh: ";
        if (inner.what.compare(0, invalid.size(), invalid) == 0) {
            refuse(invalid + "in backquotes, " + inner.what.substr(invalid.size()));
        }
        refuse(invalid + "the text in backquotes " + inner.what);
    }
}

void Reader::read_heredocs() {
    std::vector<HereDoc> docs;
    docs.swap(pending_.back());
    for (const HereDoc& doc : docs) read_heredoc(doc);
}

// The body runs to a line that is the delimiter and a newline ends: the
// names go on the last line, so that one never closes it.
void Reader::read_heredoc(const HereDoc& doc) {
    const auto unterminated = []() {
        refuse("has an unterminated here-document", "the names would be read as its text");
    };
    for (;;) {
        const std::size_t eol = text_.find('\n', pos_);
        if (eol == std::string::npos) unterminated();
        std::size_t start = pos_;
        if (doc.strip_tabs) {
            while (start < eol && text_[start] == '\t') ++start;
        }
        if (text_.compare(start, eol - start, doc.delimiter) == 0) {
            pos_ = eol + 1;
            return;
        }
        if (doc.quoted) {
            pos_ = eol + 1;
            continue;
        }
        // Expanded as in double quotes: a substitution may run past the
        // line, and a backslash-newline joins the next line to this one.
        for (;;) {
            if (at_end()) unterminated();
            const char c = cur();
            if (c == '\n') {
                ++pos_;
                break;
            }
            if (c == '\\') {
                if (pos_ + 1 >= text_.size()) unterminated();
                pos_ += 2;
            } else if (c == '$') {
                read_dollar(true);
            } else if (c == '`') {
                ++pos_;
                read_backquote(true);
            } else {
                ++pos_;
            }
        }
    }
}

const Token& Reader::peek() {
    if (!have_look_) {
        Token next = lex();  // may read a $( ) with this reader, so assign after
        look_ = std::move(next);
        have_look_ = true;
    }
    return look_;
}

Token Reader::take() {
    peek();
    have_look_ = false;
    last_ = look_;
    return look_;
}

void Reader::skip_newlines() {
    while (peek().kind == Token::Kind::newline) take();
}

void Reader::read() {
    pending_.emplace_back();
    parse_list(List::top, std::string());
    if (!pending_.back().empty()) {
        refuse("has an unterminated here-document", "the names would be read as its text");
    }
    if (nested_) return;
    if (last_.kind == Token::Kind::end) refuse("is empty");  // only line continuations
    if (last_.kind == Token::Kind::newline || is_op(last_, ";") || is_op(last_, "&")) {
        refuse("ends with " + shown(last_), run_as_command);
    }
    switch (tail_) {
        case Tail::named: return;
        case Tail::unnamed:
            refuse("ends with only assignments or redirections",
                   "the first name would run as a command");
        case Tail::compound:
            refuse("ends with '" + tail_word_ + "', which closes a compound command",
                   "sh would refuse the names after it");
        case Tail::function:
            refuse("ends with the definition of the function '" + tail_word_ + "'",
                   "the names would never be used");
    }
}

void Reader::parse_list(List list, const std::string& opener) {
    const Deeper deeper(depth_);
    bool any = false;
    for (;;) {
        skip_newlines();
        const Token& t = peek();
        if (t.kind == Token::Kind::end) {
            if (list == List::top) return;
            if (list == List::subst) {
                refuse("ends inside $( )", "the names would go to the command inside it");
            }
            if (!any) refuse("ends with " + shown(last_), run_as_command);
            refuse_unclosed(opener);
        }
        if (ends(list, t)) {
            // sh wants a command in every list but these.
            if (!any && list != List::subst && list != List::case_item) refuse_unexpected(t);
            return;
        }
        parse_and_or();
        any = true;
        const Token& n = peek();
        if (is_op(n, ";") || is_op(n, "&")) {
            take();
        } else if (n.kind != Token::Kind::newline && n.kind != Token::Kind::end && !ends(list, n)) {
            refuse_unexpected(n);
        }
    }
}

void Reader::parse_and_or() {
    parse_pipeline();
    while (is_op(peek(), "&&") || is_op(peek(), "||")) {
        take();
        skip_newlines();
        parse_pipeline();
    }
}

void Reader::parse_pipeline() {
    if (is_plain_word(peek(), "!")) take();
    parse_command();
    while (is_op(peek(), "|")) {
        take();
        skip_newlines();
        parse_command();
    }
}

void Reader::parse_command() {
    const Token& t = peek();
    switch (t.kind) {
        case Token::Kind::end: refuse("ends with " + shown(last_), run_as_command);
        case Token::Kind::newline: refuse_unexpected(t);
        case Token::Kind::op:
            if (!is_op(t, "(")) refuse_unexpected(t);
            take();
            parse_list(List::subshell, "(");
            take();
            parse_redirects_after(")");
            return;
        case Token::Kind::redirect: parse_simple(); return;
        case Token::Kind::word:
            if (is_reserved(t)) {
                parse_compound();
            } else {
                parse_simple();
            }
            return;
    }
}

void Reader::parse_compound() {
    const Token opener = take();
    const std::string& word = opener.text;
    if (word == "if") {
        parse_list(List::condition, word);
        if (!is_plain_word(peek(), "then")) refuse_unexpected(peek());
        take();
        for (;;) {
            parse_list(List::if_body, word);
            const Token next = take();
            if (next.text == "fi") break;
            if (next.text == "else") {
                parse_list(List::else_body, word);
                take();
                break;
            }
            parse_list(List::condition, word);  // elif
            if (!is_plain_word(peek(), "then")) refuse_unexpected(peek());
            take();
        }
    } else if (word == "while" || word == "until") {
        parse_list(List::condition, word);
        if (!is_plain_word(peek(), "do")) refuse_unexpected(peek());
        take();
        parse_list(List::loop_body, word);
        take();
    } else if (word == "for") {
        parse_for();
    } else if (word == "case") {
        parse_case();
    } else if (word == "{") {
        parse_list(List::brace, word);
        take();
    } else {
        refuse_unexpected(opener);  // then, fi, done, in, a second ! ...
    }
    parse_redirects_after(closer_of(word));
}

void Reader::parse_for() {
    const Token name = take();
    if (name.kind == Token::Kind::end) refuse_unclosed("for");
    if (name.kind != Token::Kind::word || !name.plain || !is_name(name.text)) {
        refuse_unexpected(name);
    }
    skip_newlines();
    if (is_plain_word(peek(), "in")) {
        take();
        while (peek().kind == Token::Kind::word) take();
        if (is_op(peek(), ";")) {
            take();
        } else if (peek().kind != Token::Kind::newline) {
            if (peek().kind == Token::Kind::end) refuse_unclosed("for");
            refuse_unexpected(peek());
        }
        skip_newlines();
    } else if (is_op(peek(), ";")) {
        take();
        skip_newlines();
    }
    if (peek().kind == Token::Kind::end) refuse_unclosed("for");
    if (!is_plain_word(peek(), "do")) refuse_unexpected(peek());
    take();
    parse_list(List::loop_body, "for");
    take();
}

void Reader::parse_case() {
    const auto expect_word = [this]() {
        if (peek().kind == Token::Kind::end) refuse_unclosed("case");
        if (peek().kind != Token::Kind::word) refuse_unexpected(peek());
        take();
    };
    expect_word();  // the word matched
    skip_newlines();
    if (peek().kind == Token::Kind::end) refuse_unclosed("case");
    if (!is_plain_word(peek(), "in")) refuse_unexpected(peek());
    take();
    for (;;) {
        skip_newlines();
        if (is_plain_word(peek(), "esac")) {
            take();
            return;
        }
        if (is_op(peek(), "(")) take();
        expect_word();
        while (is_op(peek(), "|")) {
            take();
            expect_word();
        }
        if (peek().kind == Token::Kind::end) refuse_unclosed("case");
        if (!is_op(peek(), ")")) refuse_unexpected(peek());
        take();
        parse_list(List::case_item, "case");
        if (is_op(peek(), ";;")) take();
    }
}

void Reader::parse_simple() {
    bool named = false;
    for (;;) {
        const Token& t = peek();
        if (t.kind == Token::Kind::redirect) {
            parse_redirect();
            continue;
        }
        if (t.kind != Token::Kind::word) break;
        if (named || !is_assignment(t.text)) {
            const bool first = !named;
            named = true;
            const Token word = take();
            if (first && is_op(peek(), "(")) {
                // name() body: defines a function, runs nothing.
                if (!word.plain || !is_name(word.text)) refuse_unexpected(peek());
                take();
                if (peek().kind == Token::Kind::end) {
                    refuse("ends with " + shown(last_), run_as_command);
                }
                if (!is_op(peek(), ")")) refuse_unexpected(peek());
                take();
                skip_newlines();
                parse_command();
                tail_ = Tail::function;
                tail_word_ = word.text;
                return;
            }
            continue;
        }
        take();
    }
    tail_ = named ? Tail::named : Tail::unnamed;
}

void Reader::parse_redirect() {
    const Token op = take();
    const std::size_t at = op.text.find("<<");
    reading_delimiter_ = at != std::string::npos;
    const Token& target = peek();
    reading_delimiter_ = false;
    if (target.kind == Token::Kind::end) {
        refuse("ends with the redirection '" + op.text + "'",
               "the first name would be taken as its target");
    }
    if (target.kind != Token::Kind::word) refuse_unexpected(target);
    const Token word = take();
    const std::string kind = op.text.substr(op.text.find_first_of("<>"));
    if (kind == "<&" || kind == ">&") {
        // dash takes a descriptor there, one digit or - and nothing expanded,
        // and refuses the whole text otherwise.
        const bool digit = word.text.size() == 1 && is_ascii_digit(word.text[0]);
        if (!word.plain || (word.text != "-" && !digit)) {
            refuse("is not valid sh: bad file descriptor '" + word.text + "' after '" + kind + "'");
        }
    }
    if (at == std::string::npos) return;
    // A here-document: its delimiter is the word with its quotes removed,
    // and any quoting at all leaves the body unexpanded.
    HereDoc doc;
    doc.strip_tabs = op.text.compare(at, std::string::npos, "<<-") == 0;
    doc.quoted = word.text.find_first_of("'\"\\") != std::string::npos;
    char quote = '\0';
    for (std::size_t i = 0; i < word.text.size(); ++i) {
        const char c = word.text[i];
        if (quote == '\'') {
            if (c == '\'') {
                quote = '\0';
            } else {
                doc.delimiter += c;
            }
        } else if (c == '\\' && i + 1 < word.text.size() &&
                   (quote == '\0' || std::strchr("$`\"\\", word.text[i + 1]) != nullptr)) {
            doc.delimiter += word.text[++i];
        } else if (c == '"' || (c == '\'' && quote == '\0')) {
            quote = quote == c ? '\0' : c;
        } else {
            doc.delimiter += c;
        }
    }
    pending_.back().push_back(doc);
}

void Reader::parse_redirects_after(const std::string& closer) {
    while (peek().kind == Token::Kind::redirect) parse_redirect();
    tail_ = Tail::compound;
    tail_word_ = closer;
}

}  // namespace

std::string sh_refusal(const std::string& command) {
    if (command.find_first_not_of(" \t\n") == std::string::npos) return "command is empty";
    try {
        Reader(command, false).read();
    } catch (const Refused& refused) {
        std::string reason = "command " + refused.what;
        if (!refused.so.empty()) reason += ", so " + refused.so;
        return reason;
    }
    return std::string();
}

}  // namespace pallix
