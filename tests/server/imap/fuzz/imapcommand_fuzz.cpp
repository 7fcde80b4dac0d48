// libFuzzer target: the IMAP command reader (lines, literals, arguments),
// message sets and FETCH item lists on arbitrary bytes.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "server/imap/fetchrequest.h"
#include "server/imap/imapcommand.h"
#include "server/imap/sequenceset.h"

namespace {

struct EndOfInput {};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    size_t pos = 0;
    ImapInput in;
    in.readLine = [&](size_t max) {
        if (pos >= input.size())
            throw EndOfInput();
        size_t lf = input.find('\n', pos);
        size_t end = lf == std::string::npos ? input.size() : lf + 1;
        end = std::min(end, pos + max);
        std::string line = input.substr(pos, end - pos);
        pos = end;
        return line;
    };
    in.readBytes = [&](size_t count) {
        if (input.size() - pos < count)
            throw EndOfInput();
        std::string bytes = input.substr(pos, count);
        pos += count;
        return bytes;
    };
    in.sendContinuation = [] {};
    try {
        for (int commands = 0; commands < 64; ++commands) {
            ImapCommand command;
            if (ReadImapCommand(in, command, [](const std::string&) { return size_t{4096}; }) !=
                ImapReadResult::Ok)
                continue;
            (void)command.LogText();
            CImapArgs args(command.args);
            std::string first, rest;
            std::vector<std::string> list;
            if (args.ReadAString(first)) {
                SequenceSet set;
                if (ParseSequenceSet(first, set)) {
                    for (std::uint32_t n : {1u, 2u, 7u, 2147483647u})
                        (void)InSequenceSet(n, set, 5);
                    (void)FormatSequenceSet(ResolveSequenceSet(set, 9));
                }
            }
            CImapArgs again(command.args);
            (void)again.ReadList(list);
            if (again.ReadRest(rest)) {
                FetchRequest request;
                if (ParseFetchItems(rest, request))
                    for (const FetchSection& section : request.sections)
                        (void)ApplyPartialRange(rest, section);
            }
        }
    } catch (const EndOfInput&) {
    }
    return 0;
}
