// Scripted behaviour of the emulated printer: which replies are changed and
// how, from the command line's `--at EVENT=EFFECT[,EFFECT...]` rules.
#pragma once

#include <string>
#include <vector>

enum ReplyEventKind { kEventStatus, kEventData, kEventBand };

// One `--at` rule. Fields of an effect that the rule does not set are -1.
struct ReplyRule {
    ReplyEventKind kind;
    int from, to;            // status and data: the replies' numbers, 1-based
    int page, copy, band;    // band: which band of which copy of which page
    int flags, state, head, len;
    bool none;               // no reply: the reader times out
    bool unplug;             // the printer is pulled out at this frame
    int lateMs;              // the reply comes this long after the frame
    int forMs;               // the rule lasts this long from the first reply it
                             // changes; -1: for good
    long long firstMs;       // when that was; -1 until then
};

// Where a reply stands in the run, to be matched against the rules.
struct ReplyEvent {
    bool isStatus;           // a reply to a status query (else to print data)
    int number;              // its number among the replies of its kind
    int page, copy, band;    // print data only; 0 when not known
    long long ms;            // when the frame came, on the printer's clock
};

// Parses one rule; an empty string on success, else what is wrong with it.
std::string parseReplyRule(const char *text, ReplyRule &rule);

bool ruleMatches(const ReplyRule &rule, const ReplyEvent &event);
// Whether the rule changes this reply: it matches, and its time (if it has
// one, counted from the first reply it changed) has not run out.
bool ruleApplies(ReplyRule &rule, const ReplyEvent &event);
