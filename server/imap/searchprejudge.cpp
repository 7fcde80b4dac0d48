#include "server/imap/searchprejudge.h"

#include "server/imap/folderindex.h"

SearchVerdict PrejudgeSearch(const SearchNode& node, const SearchMessage& message) {
    auto verdict = [](bool yes) { return yes ? SearchVerdict::Yes : SearchVerdict::No; };
    switch (node.kind) {
    case SearchNode::All:
        return SearchVerdict::Yes;
    case SearchNode::And: {
        SearchVerdict all = SearchVerdict::Yes;
        for (const SearchNode& child : node.children) {
            const SearchVerdict one = PrejudgeSearch(child, message);
            if (one == SearchVerdict::No)
                return SearchVerdict::No;
            if (one == SearchVerdict::Unknown)
                all = SearchVerdict::Unknown;
        }
        return all;
    }
    case SearchNode::Or: {
        SearchVerdict any = SearchVerdict::No;
        for (const SearchNode& child : node.children) {
            const SearchVerdict one = PrejudgeSearch(child, message);
            if (one == SearchVerdict::Yes)
                return SearchVerdict::Yes;
            if (one == SearchVerdict::Unknown)
                any = SearchVerdict::Unknown;
        }
        return any;
    }
    case SearchNode::Not:
        switch (PrejudgeSearch(node.children[0], message)) {
        case SearchVerdict::Yes:
            return SearchVerdict::No;
        case SearchVerdict::No:
            return SearchVerdict::Yes;
        default:
            return SearchVerdict::Unknown;
        }
    case SearchNode::Sequence:
    case SearchNode::Uid:
    case SearchNode::HasFlag:
    case SearchNode::LacksFlag:
    case SearchNode::New:
    case SearchNode::Old:
        return verdict(MatchesSearch(node, message));
    default:
        return SearchVerdict::Unknown;
    }
}
