// The `--at EVENT=EFFECT` rules: parsing them and matching them to replies.
#include "printer_script.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace {

// Largest reply the backend reads, and so the longest the rules may ask for.
constexpr int kMaxReplyLen = 64;

// Reads a non-negative number (decimal or 0x hex) at *p and moves past it.
bool takeNumber(const char *&p, int &value)
{
    char *end;
    errno = 0;
    long v = strtol(p, &end, 0);
    // strtol skips leading blanks and accepts a sign, so the sign is checked at *p itself. That
    // refuses "-0" and "+5", whose values would pass. The 0xFFFF cap bounds every field, and base
    // 0 also reads a leading 0 as octal, so "010" gives 8.
    if (end == p || errno || v < 0 || v > 0xFFFF || *p == '-' || *p == '+')
        return false;
    value = static_cast<int>(v);
    p = end;
    return true;
}

bool takeWord(const char *&p, const char *word)
{
    // Moves p only on a whole-prefix match, so a failed try leaves p where the next word can be
    // tried.
    size_t n = strlen(word);
    if (strncmp(p, word, n) != 0)
        return false;
    p += n;
    return true;
}

// `N` or `N-M`.
bool takeRange(const char *&p, ReplyRule &rule)
{
    if (!takeNumber(p, rule.from))
        return false;
    // A lone N is the range N to N.
    rule.to = rule.from;
    if (*p == '-') {
        p++;
        // The '=' is left in place for the caller's check, so "data:3-=..." matches every data
        // reply from the third on.
        if (*p == '=' )
            rule.to = INT_MAX;  // open-ended
        else if (!takeNumber(p, rule.to) || rule.to < rule.from)
            return false;
    }
    // Numbers are 1-based, so 0 is refused.
    return rule.from > 0;
}

// `C.B` or `C.B@P`.
bool takeBand(const char *&p, ReplyRule &rule)
{
    rule.page = 1;
    // Page defaults to 1, so "band:2.3" is band 3 of copy 2 of page 1.
    if (!takeNumber(p, rule.copy) || *p++ != '.' || !takeNumber(p, rule.band))
        return false;
    if (*p == '@') {
        p++;
        if (!takeNumber(p, rule.page))
            return false;
    }
    return rule.copy > 0 && rule.band > 0 && rule.page > 0;
}

bool takeEvent(const char *&p, ReplyRule &rule)
{
    if (takeWord(p, "status:")) {
        rule.kind = kEventStatus;
        return takeRange(p, rule);
    }
    if (takeWord(p, "data:")) {
        rule.kind = kEventData;
        return takeRange(p, rule);
    }
    if (takeWord(p, "band:")) {
        rule.kind = kEventBand;
        return takeBand(p, rule);
    }
    return false;
}

// One effect at *p, up to the next comma or the end.
bool takeEffect(const char *&p, ReplyRule &rule)
{
    // Each entry names the word, the field it sets and its largest value: "len:65" is refused and
    // "late:250" sets lateMs to 250.
    struct NumberEffect { const char *word; int ReplyRule::*field; int max; };
    static const NumberEffect numberEffects[] = {
        {"flags:", &ReplyRule::flags, 0xFF},
        {"state:", &ReplyRule::state, 0xFF},
        {"head:", &ReplyRule::head, 0xFF},
        {"len:", &ReplyRule::len, kMaxReplyLen},
        {"for:", &ReplyRule::forMs, 0xFFFF},
        {"late:", &ReplyRule::lateMs, 0xFFFF},
    };
    for (const NumberEffect &e : numberEffects)
        if (takeWord(p, e.word)) {
            int v;
            if (!takeNumber(p, v) || v > e.max)
                return false;
            rule.*e.field = v;
            return true;
        }
    if (takeWord(p, "none"))
        return rule.none = true;
    if (takeWord(p, "unplug"))
        return rule.unplug = true;
    return false;
}

}  // namespace

std::string parseReplyRule(const char *text, ReplyRule &rule)
{
    // Every effect starts at -1, meaning unset; firstMs stays -1 until ruleApplies first changes a
    // reply.
    rule = ReplyRule{};
    rule.flags = rule.state = rule.head = rule.len = rule.forMs = rule.lateMs = -1;
    rule.firstMs = -1;
    const char *p = text;
    // The '=' must follow the event at once, and p ends past it.
    if (!takeEvent(p, rule) || *p++ != '=')
        return std::string("bad event in rule \"") + text +
               "\" (status:N[-[M]], data:N[-[M]] or band:C.B[@P], then '=')";
    // One effect per comma; a comma with nothing after it ends the loop on the terminating null.
    do {
        if (!takeEffect(p, rule))
            return std::string("bad effect in rule \"") + text +
                   "\" (flags:X, state:X, head:X, len:N up to 64, none, unplug, late:MS, for:MS)";
    } while (*p == ',' && *++p);
    // Anything left after the last effect that is not a comma, as in "none;x", is refused.
    if (*p)
        return std::string("trailing text in rule \"") + text + "\"";
    return std::string();
}

bool ruleMatches(const ReplyRule &rule, const ReplyEvent &event)
{
    switch (rule.kind) {
    case kEventStatus:
        return event.isStatus && event.number >= rule.from && event.number <= rule.to;
    case kEventData:
        return !event.isStatus && event.number >= rule.from && event.number <= rule.to;
    case kEventBand:
        // Band rules ignore the reply number, and an event with page, copy or band 0 never
        // matches, since a rule's values are all above 0.
        return !event.isStatus && event.page == rule.page && event.copy == rule.copy &&
               event.band == rule.band;
    }
    return false;
}

bool ruleApplies(ReplyRule &rule, const ReplyEvent &event)
{
    if (!ruleMatches(rule, event))
        return false;
    if (rule.forMs < 0)
        return true;
    // The window starts at the first matching reply and the rule is changed in place, so the
    // stored rule must be passed. With for:500 first matched at 1200 ms, it applies up to 1699 ms.
    if (rule.firstMs < 0)
        rule.firstMs = event.ms;
    return event.ms - rule.firstMs < rule.forMs;
}
