// A small reader of sh's syntax that tells whether names appended to a
// command stay the arguments of its last simple command. Longer than most
// units: one grammar, whose parts call one another.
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
//
// Every step of the reader returns whether it may go on: false means it has
// refused the text, and the reason is in the reader. A refused reader is
// left where it stopped and read no further.
#include "sh_reader.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <utility>
#include <vector>

namespace pallix {

namespace {

using Refused = ShRefusal::Kind;

bool is_ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool is_name_start(char c) { return is_ascii_alpha(c) || c == '_'; }
bool is_name_char(char c) { return is_name_start(c) || is_ascii_digit(c); }

bool is_name(const std::string& text) {
    return !text.empty() && is_name_start(text[0]) &&
           std::all_of(text.begin(), text.end(), is_name_char);
}

// Why the names cannot follow the text, in pieces: `what` follows "command "
// (and "is not valid sh: " when the kind is invalid); `so` (when there is
// one) says what would become of the names.
struct Refusal {
    Refused kind = Refused::empty;
    std::size_t where = 0;
    std::string what;
    std::string so;
};

const char run_as_command[] = "the names would run as a command of their own";

struct Token {
    enum class Kind { word, op, redirect, newline, end };
    Kind kind = Kind::end;
    std::string text;    // as written, line continuations left out
    bool plain = false;  // a word without quotes, escapes or expansions
    std::size_t at = 0;  // where it starts in the text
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
    std::size_t at = 0;       // where its redirection starts in the text
};

class Reader {
public:
    // `nested`: the text inside backquotes, which ends where they close, at
    // `depth` levels of nesting.
    Reader(const std::string& text, bool nested, int depth = 0)
        : text_(text), nested_(nested), depth_(depth) {}

    // False when the names could not follow the text; refusal() says why.
    [[nodiscard]] bool read();
    const Refusal& refusal() const { return refusal_; }

private:
    // What the last command of the text was, for the names to follow.
    enum class Tail { named, unnamed, compound, function };

    // One level deeper while it lives, in each list, ${ } and $(( )): the
    // reader recurses once per level, and a text of a million "$(" would
    // otherwise overflow the stack.
    class Deeper {
    public:
        explicit Deeper(int& depth) : depth_(depth) { ++depth_; }
        ~Deeper() { --depth_; }
        Deeper(const Deeper&) = delete;
        Deeper& operator=(const Deeper&) = delete;
        bool too_deep() const { return depth_ > 200; }

    private:
        int& depth_;
    };

    // The refusals: each records why and returns false.
    [[nodiscard]] bool refuse(Refused kind, std::size_t where, std::string what,
                              std::string so = std::string());
    [[nodiscard]] bool refuse_unfinished();
    [[nodiscard]] bool refuse_unexpected(const Token& t);
    [[nodiscard]] bool refuse_unclosed(const Token& opener);
    [[nodiscard]] bool refuse_inside_subst(std::size_t dollar);
    [[nodiscard]] bool refuse_heredoc(const HereDoc& doc);
    [[nodiscard]] bool refuse_too_deep();

    // The lexer. Each read_ function starts right after what it reads opens.
    bool at_end() const { return pos_ >= text_.size(); }
    char cur() const { return text_[pos_]; }
    void skip_joins();
    [[nodiscard]] bool lex(Token& token);
    Token lex_redirect(std::string io_number, std::size_t start);
    [[nodiscard]] bool lex_word(Token& word);
    [[nodiscard]] bool read_single_quote();
    [[nodiscard]] bool read_double_quote();
    [[nodiscard]] bool read_dollar(bool in_dquote);  // at the '$'
    [[nodiscard]] bool read_subst(std::size_t dollar);
    [[nodiscard]] bool read_arith(std::size_t dollar);
    [[nodiscard]] bool read_param(bool in_dquote, std::size_t dollar);
    [[nodiscard]] bool read_backquote(bool in_dquote);
    [[nodiscard]] bool read_heredocs();
    [[nodiscard]] bool read_heredoc(const HereDoc& doc);

    // The parser. peek() reads the next token into look_, once; take()
    // takes the token peek() read. A parse_list that succeeds leaves the
    // token that ends its list in look_, not taken.
    [[nodiscard]] bool peek();
    Token take();
    [[nodiscard]] bool skip_newlines();  // leaves the next other token in look_
    [[nodiscard]] bool parse_list(List list, const Token& opener);
    [[nodiscard]] bool parse_and_or();
    [[nodiscard]] bool parse_pipeline();
    [[nodiscard]] bool parse_command();
    [[nodiscard]] bool parse_compound();
    [[nodiscard]] bool parse_for(const Token& opener);
    [[nodiscard]] bool parse_case(const Token& opener);
    [[nodiscard]] bool parse_simple();
    [[nodiscard]] bool parse_redirect();
    [[nodiscard]] bool parse_redirects_after(const std::string& closer);

    const std::string& text_;
    const bool nested_;
    int depth_;
    std::size_t pos_ = 0;
    Token look_;
    bool have_look_ = false;
    Token last_;  // the last token taken at this level
    Tail tail_ = Tail::named;
    std::string tail_word_;  // the closing word of a compound, or a function's name
    std::size_t tail_at_ = 0;  // where the last command, or its closing word, starts
    std::vector<std::vector<HereDoc>> pending_;  // per level of $( ), read at its next newline
    bool reading_delimiter_ = false;  // lexing the word after << or <<-
    Refusal refusal_;
};

bool Reader::refuse(Refused kind, std::size_t where, std::string what, std::string so) {
    refusal_ = Refusal{kind, where, std::move(what), std::move(so)};
    return false;
}

// The text ends, or a command is missing, after the last token taken.
bool Reader::refuse_unfinished() {
    return refuse(Refused::unfinished, last_.at, "ends with " + shown(last_), run_as_command);
}

bool Reader::refuse_unexpected(const Token& t) {
    return refuse(Refused::invalid, t.at,
                  "unexpected " +
                      (t.kind == Token::Kind::newline ? std::string("newline") : shown(t)));
}

bool Reader::refuse_unclosed(const Token& opener) {
    return refuse(Refused::invalid, opener.at,
                  "'" + opener.text + "' is never closed by '" + closer_of(opener.text) + "'");
}

bool Reader::refuse_inside_subst(std::size_t dollar) {
    return refuse(Refused::substitution, dollar, "ends inside $( )",
                  "the names would go to the command inside it");
}

bool Reader::refuse_heredoc(const HereDoc& doc) {
    return refuse(Refused::here_document, doc.at, "has an unterminated here-document",
                  "the names would be read as its text");
}

bool Reader::refuse_too_deep() {
    return refuse(Refused::too_deep, pos_, "is nested more than 200 levels deep");
}

// A backslash before a newline joins the lines: sh drops both before it
// reads tokens (outside single quotes, comments and quoted here-documents).
void Reader::skip_joins() {
    while (pos_ + 1 < text_.size() && text_[pos_] == '\\' && text_[pos_ + 1] == '\n') pos_ += 2;
}

bool Reader::lex(Token& token) {
    for (;;) {
        for (;;) {
            skip_joins();
            if (at_end() || (cur() != ' ' && cur() != '\t')) break;
            ++pos_;
        }
        const std::size_t start = pos_;
        if (at_end()) {
            token = Token{Token::Kind::end, std::string(), false, start};
            return true;
        }
        const char c = cur();
        if (c == '#') {
            // A comment runs to the newline, backslashes and quotes included.
            pos_ = text_.find('\n', pos_);
            if (pos_ == std::string::npos) {
                pos_ = text_.size();
                if (nested_) {  // the backquotes end the comment
                    token = Token{Token::Kind::end, std::string(), false, pos_};
                    return true;
                }
                return refuse(Refused::comment, start, "ends inside a comment",
                              "the names would be lost");
            }
            continue;
        }
        if (c == '\n') {
            ++pos_;
            if (!read_heredocs()) return false;
            token = Token{Token::Kind::newline, "\n", false, start};
            return true;
        }
        if (c == ';' || c == '&' || c == '|') {
            ++pos_;
            skip_joins();
            std::string op(1, c);
            if (!at_end() && cur() == c) {
                op += c;
                ++pos_;
            }
            token = Token{Token::Kind::op, op, false, start};
            return true;
        }
        if (c == '(' || c == ')') {
            ++pos_;
            token = Token{Token::Kind::op, std::string(1, c), false, start};
            return true;
        }
        if (c == '<' || c == '>') {
            token = lex_redirect(std::string(), start);
            return true;
        }
        if (!lex_word(token)) return false;
        // A digit right before < or > is the descriptor redirected (dash
        // takes one digit only; 12>x is the word 12, then >x).
        if (token.plain && token.text.size() == 1 && is_ascii_digit(token.text[0]) && !at_end() &&
            (cur() == '<' || cur() == '>')) {
            token = lex_redirect(token.text, start);
        }
        return true;
    }
}

Token Reader::lex_redirect(std::string io_number, std::size_t start) {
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
    return Token{Token::Kind::redirect, op, false, start};
}

bool Reader::lex_word(Token& word) {
    word = Token{Token::Kind::word, std::string(), true, pos_};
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
                    return refuse(Refused::backslash, pos_, "ends with a backslash",
                                  "the first name would not be an argument of its own");
                }
                pos_ += 2;
                break;
            case '\'':
                ++pos_;
                if (!read_single_quote()) return false;
                break;
            case '"':
                ++pos_;
                if (!read_double_quote()) return false;
                break;
            case '$':
                if (!read_dollar(false)) return false;
                break;
            case '`':
                ++pos_;
                if (!read_backquote(false)) return false;
                break;
            default:
                word.text += c;
                ++pos_;
                continue;
        }
        word.plain = false;
        word.text.append(text_, start, pos_ - start);
    }
    return true;
}

bool Reader::read_single_quote() {
    const std::size_t opened = pos_ - 1;
    const std::size_t close = text_.find('\'', pos_);
    if (close == std::string::npos) {
        return refuse(Refused::single_quote, opened, "leaves a single quote open",
                      "the names would be quoted text");
    }
    pos_ = close + 1;
    return true;
}

bool Reader::read_double_quote() {
    const std::size_t opened = pos_ - 1;
    const auto open = [this, opened]() {
        return refuse(Refused::double_quote, opened, "leaves a double quote open",
                      "the names would be quoted text");
    };
    for (;;) {
        if (at_end()) return open();
        const char c = cur();
        if (c == '"') {
            ++pos_;
            return true;
        }
        if (c == '\\') {
            if (pos_ + 1 >= text_.size()) return open();
            pos_ += 2;
        } else if (c == '$' && !reading_delimiter_) {  // dash expands nothing in a delimiter
            if (!read_dollar(true)) return false;
        } else if (c == '`' && !reading_delimiter_) {
            ++pos_;
            if (!read_backquote(true)) return false;
        } else {
            ++pos_;
        }
    }
}

// At a '$': $( ), $(( )), ${ } and the one-byte special parameters are
// read here; a name, or a '$' that is only a '$', is left to the caller.
bool Reader::read_dollar(bool in_dquote) {
    const std::size_t dollar = pos_;
    ++pos_;
    skip_joins();
    if (at_end()) return true;
    if (cur() == '(') {
        ++pos_;
        skip_joins();
        if (!at_end() && cur() == '(') {
            ++pos_;
            return read_arith(dollar);
        }
        return read_subst(dollar);
    }
    if (cur() == '{') {
        ++pos_;
        return read_param(in_dquote, dollar);
    }
    if (is_ascii_digit(cur()) || std::strchr("@*#?$!-", cur()) != nullptr) {
        ++pos_;  // a special parameter: in $$( the ( is not a substitution's
    }
    return true;
}

bool Reader::read_subst(std::size_t dollar) {
    // The inside is a list of its own, read with this reader; what it takes
    // says nothing about the level around it.
    const Token saved_last = last_;
    const Tail saved_tail = tail_;
    const std::string saved_word = tail_word_;
    const std::size_t saved_at = tail_at_;
    pending_.emplace_back();
    if (!parse_list(List::subst, Token{Token::Kind::op, "$(", false, dollar})) return false;
    take();  // the ')'
    if (!pending_.back().empty()) return refuse_heredoc(pending_.back().front());
    pending_.pop_back();
    last_ = saved_last;
    tail_ = saved_tail;
    tail_word_ = saved_word;
    tail_at_ = saved_at;
    return true;
}

bool Reader::read_arith(std::size_t dollar) {
    const Deeper deeper(depth_);
    if (deeper.too_deep()) return refuse_too_deep();
    int depth = 0;
    for (;;) {
        skip_joins();
        if (at_end()) return refuse_inside_subst(dollar);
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
            if (at_end()) return refuse_inside_subst(dollar);
            if (cur() != ')') {
                return refuse(Refused::invalid, dollar, "unbalanced parentheses in $(( ))");
            }
            ++pos_;
            return true;
        } else if (c == '\\') {
            if (at_end()) return refuse_inside_subst(dollar);
            ++pos_;
        } else if (c == '\'') {
            if (!read_single_quote()) return false;
        } else if (c == '"') {
            if (!read_double_quote()) return false;
        } else if (c == '$') {
            --pos_;
            if (!read_dollar(true)) return false;
        } else if (c == '`') {
            if (!read_backquote(true)) return false;
        }
    }
}

bool Reader::read_param(bool in_dquote, std::size_t dollar) {
    const Deeper deeper(depth_);
    if (deeper.too_deep()) return refuse_too_deep();
    // The next byte, line continuations left out; false at the end.
    const auto next = [this](char& byte) {
        skip_joins();
        if (at_end()) return false;
        byte = cur();
        return true;
    };
    const auto inside = [this, dollar]() {
        return refuse(Refused::parameter, dollar, "ends inside ${ }",
                      "the names would be inside it");
    };
    // The parameter: sh stops with "Bad substitution" at anything else.
    const auto bad = [this, dollar]() {
        return refuse(Refused::invalid, dollar, "bad ${ } substitution");
    };
    bool length = false;
    char c = '\0';
    if (!next(c)) return inside();
    if (c == '#') {
        ++pos_;
        if (!next(c)) return inside();
        if (c == '}') {  // ${#}: the number of arguments
            ++pos_;
            return true;
        }
        length = true;
    }
    if (is_name_start(c)) {
        do {
            ++pos_;
            if (!next(c)) return inside();
        } while (is_name_char(c));
    } else if (is_ascii_digit(c)) {
        do {
            ++pos_;
            if (!next(c)) return inside();
        } while (is_ascii_digit(c));
    } else if (std::strchr("@*#?$!-", c) != nullptr) {
        ++pos_;
        if (!next(c)) return inside();
    } else {
        return bad();
    }
    if (c == '}') {
        ++pos_;
        return true;
    }
    if (length) return bad();
    ++pos_;
    if (c == ':') {
        if (!next(c)) return inside();
        if (std::strchr("-=?+", c) == nullptr) return bad();
        ++pos_;
    } else if (c == '%' || c == '#') {
        const char op = c;
        if (!next(c)) return inside();
        if (c == op) ++pos_;
    } else if (std::strchr("-=?+", c) == nullptr) {
        return bad();
    }
    // The word, up to the '}' that is not quoted.
    for (;;) {
        if (!next(c)) return inside();
        if (c == '}') {
            ++pos_;
            return true;
        }
        if (c == '\\') {
            // The escaped byte is taken as it is, a newline too.
            ++pos_;
            if (at_end()) return inside();
            ++pos_;
        } else if (c == '\'' && !in_dquote) {
            ++pos_;
            if (!read_single_quote()) return false;
        } else if (c == '"') {
            ++pos_;
            if (!read_double_quote()) return false;
        } else if (c == '$') {
            if (!read_dollar(in_dquote)) return false;
        } else if (c == '`') {
            ++pos_;
            if (!read_backquote(in_dquote)) return false;
        } else {
            ++pos_;
        }
    }
}

// The text up to the closing backquote, with the backslashes sh removes
// there removed, is a command of its own, read by a reader of its own.
bool Reader::read_backquote(bool in_dquote) {
    const std::size_t opened = pos_ - 1;
    const auto open = [this, opened]() {
        return refuse(Refused::backquotes, opened, "ends inside backquotes",
                      "the names would go to the command inside them");
    };
    std::string inside;
    std::vector<std::size_t> origin;  // where each byte of `inside` is in the text
    for (;;) {
        if (at_end()) return open();
        const char c = cur();
        ++pos_;
        if (c == '`') break;
        if (c != '\\') {
            inside += c;
            origin.push_back(pos_ - 1);
            continue;
        }
        if (at_end()) return open();
        const char n = cur();
        ++pos_;
        if (n == '\n') continue;
        if (n != '\\' && n != '`' && n != '$' && !(in_dquote && n == '"')) {
            inside += '\\';
            origin.push_back(pos_ - 2);
        }
        inside += n;
        origin.push_back(pos_ - 1);
    }
    Reader reader(inside, true, depth_);
    if (reader.read()) return true;
    // Whatever stops the text inside is a syntax error to sh.
    const Refusal& inner = reader.refusal();
    const std::size_t where = inner.where < origin.size() ? origin[inner.where] : pos_ - 1;
    if (inner.kind == Refused::invalid) {
        return refuse(Refused::invalid, where, "in backquotes, " + inner.what);
    }
    return refuse(Refused::invalid, where, "the text in backquotes " + inner.what);
}

bool Reader::read_heredocs() {
    std::vector<HereDoc> docs;
    docs.swap(pending_.back());
    // In order, up to the first that refuses.
    return std::all_of(docs.begin(), docs.end(),
                       [this](const HereDoc& doc) { return read_heredoc(doc); });
}

// The body runs to a line that is the delimiter and a newline ends: the
// names go on the last line, so that one never closes it.
bool Reader::read_heredoc(const HereDoc& doc) {
    for (;;) {
        const std::size_t eol = text_.find('\n', pos_);
        if (eol == std::string::npos) return refuse_heredoc(doc);
        std::size_t start = pos_;
        if (doc.strip_tabs) {
            while (start < eol && text_[start] == '\t') ++start;
        }
        if (text_.compare(start, eol - start, doc.delimiter) == 0) {
            pos_ = eol + 1;
            return true;
        }
        if (doc.quoted) {
            pos_ = eol + 1;
            continue;
        }
        // Expanded as in double quotes: a substitution may run past the
        // line, and a backslash-newline joins the next line to this one.
        for (;;) {
            if (at_end()) return refuse_heredoc(doc);
            const char c = cur();
            if (c == '\n') {
                ++pos_;
                break;
            }
            if (c == '\\') {
                if (pos_ + 1 >= text_.size()) return refuse_heredoc(doc);
                pos_ += 2;
            } else if (c == '$') {
                if (!read_dollar(true)) return false;
            } else if (c == '`') {
                ++pos_;
                if (!read_backquote(true)) return false;
            } else {
                ++pos_;
            }
        }
    }
}

bool Reader::peek() {
    if (have_look_) return true;
    Token next;
    if (!lex(next)) return false;  // may read a $( ) with this reader, so assign after
    look_ = std::move(next);
    have_look_ = true;
    return true;
}

Token Reader::take() {
    have_look_ = false;
    last_ = look_;
    return look_;
}

bool Reader::skip_newlines() {
    for (;;) {
        if (!peek()) return false;
        if (look_.kind != Token::Kind::newline) return true;
        take();
    }
}

bool Reader::read() {
    pending_.emplace_back();
    if (!parse_list(List::top, Token{})) return false;
    if (!pending_.back().empty()) return refuse_heredoc(pending_.back().front());
    if (nested_) return true;
    if (last_.kind == Token::Kind::end) {  // only line continuations
        return refuse(Refused::empty, 0, "is empty");
    }
    if (last_.kind == Token::Kind::newline || is_op(last_, ";") || is_op(last_, "&")) {
        return refuse_unfinished();
    }
    switch (tail_) {
        case Tail::named: return true;
        case Tail::unnamed:
            return refuse(Refused::no_command_name, tail_at_,
                          "ends with only assignments or redirections",
                          "the first name would run as a command");
        case Tail::compound:
            return refuse(Refused::compound, tail_at_,
                          "ends with '" + tail_word_ + "', which closes a compound command",
                          "sh would refuse the names after it");
        case Tail::function:
            return refuse(Refused::function, tail_at_,
                          "ends with the definition of the function '" + tail_word_ + "'",
                          "the names would never be used");
    }
    return true;
}

bool Reader::parse_list(List list, const Token& opener) {
    const Deeper deeper(depth_);
    if (deeper.too_deep()) return refuse_too_deep();
    bool any = false;
    for (;;) {
        if (!skip_newlines()) return false;
        if (look_.kind == Token::Kind::end) {
            if (list == List::top) return true;
            if (list == List::subst) return refuse_inside_subst(opener.at);
            if (!any) return refuse_unfinished();
            return refuse_unclosed(opener);
        }
        if (ends(list, look_)) {
            // sh wants a command in every list but these.
            if (!any && list != List::subst && list != List::case_item) {
                return refuse_unexpected(look_);
            }
            return true;
        }
        if (!parse_and_or() || !peek()) return false;
        any = true;
        if (is_op(look_, ";") || is_op(look_, "&")) {
            take();
        } else if (look_.kind != Token::Kind::newline && look_.kind != Token::Kind::end &&
                   !ends(list, look_)) {
            return refuse_unexpected(look_);
        }
    }
}

bool Reader::parse_and_or() {
    if (!parse_pipeline()) return false;
    for (;;) {
        if (!peek()) return false;
        if (!is_op(look_, "&&") && !is_op(look_, "||")) return true;
        take();
        if (!skip_newlines() || !parse_pipeline()) return false;
    }
}

bool Reader::parse_pipeline() {
    if (!peek()) return false;
    if (is_plain_word(look_, "!")) take();
    if (!parse_command()) return false;
    for (;;) {
        if (!peek()) return false;
        if (!is_op(look_, "|")) return true;
        take();
        if (!skip_newlines() || !parse_command()) return false;
    }
}

bool Reader::parse_command() {
    if (!peek()) return false;
    switch (look_.kind) {
        case Token::Kind::end: return refuse_unfinished();
        case Token::Kind::newline: return refuse_unexpected(look_);
        case Token::Kind::op: {
            if (!is_op(look_, "(")) return refuse_unexpected(look_);
            const Token opener = take();
            if (!parse_list(List::subshell, opener)) return false;
            take();
            return parse_redirects_after(")");
        }
        case Token::Kind::redirect: return parse_simple();
        case Token::Kind::word: return is_reserved(look_) ? parse_compound() : parse_simple();
    }
    return true;
}

// At a reserved word, peeked.
bool Reader::parse_compound() {
    const Token opener = take();
    const std::string& word = opener.text;
    if (word == "if") {
        if (!parse_list(List::condition, opener)) return false;
        if (!is_plain_word(look_, "then")) return refuse_unexpected(look_);
        take();
        for (;;) {
            if (!parse_list(List::if_body, opener)) return false;
            const Token next = take();
            if (next.text == "fi") break;
            if (next.text == "else") {
                if (!parse_list(List::else_body, opener)) return false;
                take();
                break;
            }
            if (!parse_list(List::condition, opener)) return false;  // elif
            if (!is_plain_word(look_, "then")) return refuse_unexpected(look_);
            take();
        }
    } else if (word == "while" || word == "until") {
        if (!parse_list(List::condition, opener)) return false;
        if (!is_plain_word(look_, "do")) return refuse_unexpected(look_);
        take();
        if (!parse_list(List::loop_body, opener)) return false;
        take();
    } else if (word == "for") {
        if (!parse_for(opener)) return false;
    } else if (word == "case") {
        if (!parse_case(opener)) return false;
    } else if (word == "{") {
        if (!parse_list(List::brace, opener)) return false;
        take();
    } else {
        return refuse_unexpected(opener);  // then, fi, done, in, a second ! ...
    }
    return parse_redirects_after(closer_of(word));
}

bool Reader::parse_for(const Token& opener) {
    if (!peek()) return false;
    const Token name = take();
    if (name.kind == Token::Kind::end) return refuse_unclosed(opener);
    if (name.kind != Token::Kind::word || !name.plain || !is_name(name.text)) {
        return refuse_unexpected(name);
    }
    if (!skip_newlines()) return false;
    if (is_plain_word(look_, "in")) {
        take();
        for (;;) {
            if (!peek()) return false;
            if (look_.kind != Token::Kind::word) break;
            take();
        }
        if (is_op(look_, ";")) {
            take();
        } else if (look_.kind != Token::Kind::newline) {
            if (look_.kind == Token::Kind::end) return refuse_unclosed(opener);
            return refuse_unexpected(look_);
        }
        if (!skip_newlines()) return false;
    } else if (is_op(look_, ";")) {
        take();
        if (!skip_newlines()) return false;
    }
    if (look_.kind == Token::Kind::end) return refuse_unclosed(opener);
    if (!is_plain_word(look_, "do")) return refuse_unexpected(look_);
    take();
    if (!parse_list(List::loop_body, opener)) return false;
    take();
    return true;
}

bool Reader::parse_case(const Token& opener) {
    const auto expect_word = [this, &opener]() {
        if (!peek()) return false;
        if (look_.kind == Token::Kind::end) return refuse_unclosed(opener);
        if (look_.kind != Token::Kind::word) return refuse_unexpected(look_);
        take();
        return true;
    };
    if (!expect_word() || !skip_newlines()) return false;  // the word matched
    if (look_.kind == Token::Kind::end) return refuse_unclosed(opener);
    if (!is_plain_word(look_, "in")) return refuse_unexpected(look_);
    take();
    for (;;) {
        if (!skip_newlines()) return false;
        if (is_plain_word(look_, "esac")) {
            take();
            return true;
        }
        if (is_op(look_, "(")) take();
        if (!expect_word()) return false;
        for (;;) {
            if (!peek()) return false;
            if (!is_op(look_, "|")) break;
            take();
            if (!expect_word()) return false;
        }
        if (look_.kind == Token::Kind::end) return refuse_unclosed(opener);
        if (!is_op(look_, ")")) return refuse_unexpected(look_);
        take();
        if (!parse_list(List::case_item, opener)) return false;
        if (is_op(look_, ";;")) take();
    }
}

// At its first token, peeked.
bool Reader::parse_simple() {
    const std::size_t start = look_.at;
    bool named = false;
    for (;;) {
        if (!peek()) return false;
        if (look_.kind == Token::Kind::redirect) {
            if (!parse_redirect()) return false;
            continue;
        }
        if (look_.kind != Token::Kind::word) break;
        if (named || !is_assignment(look_.text)) {
            const bool first = !named;
            named = true;
            const Token word = take();
            if (!peek()) return false;
            if (first && is_op(look_, "(")) {
                // name() body: defines a function, runs nothing.
                if (!word.plain || !is_name(word.text)) return refuse_unexpected(look_);
                take();
                if (!peek()) return false;
                if (look_.kind == Token::Kind::end) return refuse_unfinished();
                if (!is_op(look_, ")")) return refuse_unexpected(look_);
                take();
                if (!skip_newlines() || !parse_command()) return false;
                tail_ = Tail::function;
                tail_word_ = word.text;
                tail_at_ = word.at;
                return true;
            }
            continue;
        }
        take();
    }
    tail_ = named ? Tail::named : Tail::unnamed;
    tail_at_ = start;
    return true;
}

// At a redirection, peeked.
bool Reader::parse_redirect() {
    const Token op = take();
    const std::size_t at = op.text.find("<<");
    reading_delimiter_ = at != std::string::npos;
    const bool peeked = peek();
    reading_delimiter_ = false;
    if (!peeked) return false;
    if (look_.kind == Token::Kind::end) {
        return refuse(Refused::redirection, op.at, "ends with the redirection '" + op.text + "'",
                      "the first name would be taken as its target");
    }
    if (look_.kind != Token::Kind::word) return refuse_unexpected(look_);
    const Token word = take();
    const std::string kind = op.text.substr(op.text.find_first_of("<>"));
    if (kind == "<&" || kind == ">&") {
        // dash takes a descriptor there, one digit or - and nothing expanded,
        // and refuses the whole text otherwise.
        const bool digit = word.text.size() == 1 && is_ascii_digit(word.text[0]);
        if (!word.plain || (word.text != "-" && !digit)) {
            return refuse(Refused::invalid, word.at,
                          "bad file descriptor '" + word.text + "' after '" + kind + "'");
        }
    }
    if (at == std::string::npos) return true;
    // A here-document: its delimiter is the word with its quotes removed,
    // and any quoting at all leaves the body unexpanded.
    HereDoc doc;
    doc.at = op.at;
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
    return true;
}

// Right after the word that closes a compound command.
bool Reader::parse_redirects_after(const std::string& closer) {
    const std::size_t closed_at = last_.at;
    for (;;) {
        if (!peek()) return false;
        if (look_.kind != Token::Kind::redirect) break;
        if (!parse_redirect()) return false;
    }
    tail_ = Tail::compound;
    tail_word_ = closer;
    tail_at_ = closed_at;
    return true;
}

}  // namespace

std::optional<ShRefusal> sh_check(const std::string& command) {
    if (command.find_first_not_of(" \t\n") == std::string::npos) {
        return ShRefusal{Refused::empty, 0, "command is empty"};
    }
    Reader reader(command, false);
    if (reader.read()) return std::nullopt;
    const Refusal& refusal = reader.refusal();
    std::string why = "command ";
    if (refusal.kind == Refused::invalid) why += "is not valid sh: ";
    why += refusal.what;
    if (!refusal.so.empty()) why += ", so " + refusal.so;
    return ShRefusal{refusal.kind, refusal.where, std::move(why)};
}

std::string sh_refusal(const std::string& command) {
    std::optional<ShRefusal> refusal = sh_check(command);
    return refusal ? std::move(refusal->why) : std::string();
}

}  // namespace pallix
