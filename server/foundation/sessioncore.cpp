#include "server/foundation/sessioncore.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>

#include <algorithm>
#include <chrono>

#include "common/accounts/authenticate.h"
#include "common/accounts/ntlm.h"
#include "common/loginthrottle.h"
#include "common/strutil.h"
#include "common/stringexception.h"
#include "common/workerpool.h"
#include "server/foundation/sessioncloser.h"

namespace {
constexpr const char* GaveWayText = "connection gave its place away";

// The client's dotted address, "unknown" when there is none.
std::string PeerAddressText(const sockaddr_in& peer) {
    char text[INET_ADDRSTRLEN] = "";
    if (peer.sin_family == AF_INET && inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text) && *text)
        return text;
    return "unknown";
}
} // namespace

void CServiceSession::SetServerName(const std::string& name) {
    ServiceClassState& state = ClassState();
    CLockGuard guard(&state.lock);
    state.serverName = name;
}

std::string CServiceSession::GetServerName() {
    ServiceClassState& state = ClassState();
    CLockGuard guard(&state.lock);
    return state.serverName;
}

ServiceStatistics CServiceSession::GetStatistics() {
    return CopyStatistics(false);
}

ServiceStatistics CServiceSession::CopyStatistics(bool reset) {
    ServiceClassState& state = ClassState();
    ServiceStatistics stats;
    {
        CLockGuard guard(&state.lock);
        stats = state.counts;
        if (reset)
            state.counts = {};
    }
    stats.currentconnecttotal = state.guard.GetCount();
    return stats;
}

void CServiceSession::ResetStatistics() {
    ServiceClassState& state = ClassState();
    CLockGuard guard(&state.lock);
    state.counts = {};
}

std::uint32_t CServiceSession::CountConnection(bool ok) {
    ServiceClassState& state = ClassState();
    CLockGuard guard(&state.lock);
    return ok ? ++state.counts.connecttotal : ++state.counts.failconnecttotal;
}

void CServiceSession::AddToCount(std::uint32_t ServiceStatistics::*counter, std::uint32_t count) {
    ServiceClassState& state = ClassState();
    CLockGuard guard(&state.lock);
    state.counts.*counter += count;
}

CServiceSession::TlsSwitch CServiceSession::StartTls(const std::string& certificate, const std::string& key,
                                                     std::string_view unavailableReply,
                                                     std::string_view readyReply) {
    bool loaded = !certificate.empty() && !key.empty();
    if (loaded) {
        try {
            InitSsl(false, certificate.c_str(), key.c_str());
        } catch (const CStringException&) {
            loaded = false;
        }
    }
    if (!loaded) {
        SendResponse(unavailableReply);
        LogText("aborting TLS/SSL negotiations, unable to load certificate file");
        return TlsSwitch::Unavailable;
    }
    // Goes out in plain text: the TLS connection is made by the handshake below.
    SendResponse(readyReply);
    LogText("start TLS/SSL connection");
    // Nothing sent before the handshake may count as sent over TLS (RFC 3207).
    DiscardInput();
    // The handshake's length is mostly the server's own work: the client's
    // pace is still how fast it answered before.
    const auto answered = m_place ? m_place->answered.load() : -1;
    try {
        // A client that never finishes its handshake is not getting anywhere.
        BeginRead();
        SslAccept();
        EndRead();
        if (m_place)
            m_place->answered = answered;
    } catch (const CStringException&) {
        LogText("aborting TLS/SSL connection, unable to finish TLS/SSL accept");
        return TlsSwitch::Failed;
    }
    // The handshake, as the STARTTLS that asked for it, is part of the
    // client's opening: it gets the session nowhere yet.
    if (m_place)
        m_place->NoteOpening();
    return TlsSwitch::Started;
}

void CServiceSession::AddMessageStats(double bytes, std::uint32_t count) {
    ServiceClassState& state = ClassState();
    CLockGuard guard(&state.lock);
    state.counts.messagetotal += count;
    state.counts.messagebytes += bytes;
}

void CServiceSession::LogString(const std::string& text) {
    LogText(text.c_str());
}

void CServiceSession::LogText(const char* text) {
    CLogFile* log;
    {
        ServiceClassState& state = ClassState();
        CLockGuard guard(&state.lock);
        log = state.log;
    }
    if (log)
        WriteLog(*log, "%s", text);
}

void CServiceSession::Configure(std::uint32_t maxConnections, int filterMode, const std::string& accessList,
                                std::uint32_t maxPerAddress, std::uint32_t maxPerMinute,
                                const std::string& exemptList, const std::string& serverName, CLogFile* log) {
    ServiceClassState& state = ClassState();
    state.guard.Configure(maxConnections, filterMode, accessList, maxPerAddress, maxPerMinute, exemptList);
    state.places.SetPerAddressBound(maxPerAddress);
    CLockGuard guard(&state.lock);
    state.serverName = serverName;
    state.log = log;
    state.counts = {};
}

void CServiceSession::ReadPeerAddress() {
    m_peerAddress = "unknown";
    try {
        sockaddr_in peer{};
        GetPeerName(peer);
        m_peerAddress = PeerAddressText(peer);
    } catch (const CStringException&) {
    }
}

bool CServiceSession::Admit(bool checkRate, const std::function<bool()>& extraCheck) {
    CConnectionGuard& guard = Guard();
    const char* address = m_peerAddress.c_str();
    auto refuse = [&](const std::string& line) {
        if (!line.empty())
            LogString(line);
        CountConnection(false);
        return false;
    };
    const std::string full = "current connection instances attatch maximum limit. ( " + m_peerAddress + " )";
    if (!guard.HasFreeSlot())
        return refuse(full);
    if (!guard.IsAddressAllowed(address))
        return refuse("This IP has been rejected ( " + m_peerAddress + " )");
    if (extraCheck && !extraCheck())
        return refuse("");
    // The slot, the rate, the ticket and the count under one hold of the guard.
    switch (guard.Admit(address, checkRate, m_ticket)) {
    case CConnectionGuard::AdmitResult::Admitted:
        m_admitted = true;
        return true;
    case CConnectionGuard::AdmitResult::NoFreeSlot:
        return refuse(full);
    case CConnectionGuard::AdmitResult::TooManyOpen:
        return refuse("This IP has too many concurrents, please try again later.( " + m_peerAddress + " )");
    case CConnectionGuard::AdmitResult::TooFrequent:
        break;
    }
    return refuse("This IP has too many connection frequency, please try again later. ( " + m_peerAddress +
                  " )");
}

bool CServiceSession::OpenSession(const CStopToken& stop) {
    m_stop = &stop;
    ReadPeerAddress();
    LogString("Connect from " + m_peerAddress);
    CountConnection(true);
    return Admit();
}

void CServiceSession::ReleaseAdmission() {
    if (!m_admitted)
        return;
    m_admitted = false;
    Guard().DecrementCount();
    if (!m_ticket.empty())
        Guard().CloseTicket(m_ticket);
    m_ticket.clear();
}

void CServiceSession::EndConnection() {
    if (!IsOpen())
        return;
    // A client that reads nothing must not hold the worker in the TLS close.
    int flags = ::fcntl(GetHandle(), F_GETFL);
    if (flags >= 0)
        ::fcntl(GetHandle(), F_SETFL, flags | O_NONBLOCK);
    SessionCloser().Close(ShutdownSendAndDetach());
    ERR_clear_error();
}

namespace {
// Marks a place as reading a message or literal while it blocks.
struct BulkRead {
    explicit BulkRead(ConnectionPlace* place) : place(place) {
        if (place)
            place->bulk = true;
    }
    ~BulkRead() {
        if (place)
            place->bulk = false;
    }
    BulkRead(const BulkRead&) = delete;
    BulkRead& operator=(const BulkRead&) = delete;
    ConnectionPlace* place;
};
} // namespace

void CServiceSession::QuickAck() {
    int on = 1;
    ::setsockopt(GetHandle(), IPPROTO_TCP, TCP_QUICKACK, &on, sizeof on);
}

void CServiceSession::ThrowIfEnded() const {
    if (m_sendFailed)
        throw CStringException("send failed, session ended");
}

void CServiceSession::CountStep() {
    if (!m_place || m_weighingDone)
        return;
    auto forward = [this] {
        m_idleSteps = 0;
        m_place->NoteProgress();
    };
    if (!m_pendingStep) {
        // An answer to no command: an over-long line.
        if (m_errorReplied)
            m_place->NoteFault();
    } else if (*m_pendingStep == Step::Opening) {
        m_idleSteps = 0;
        m_place->NoteOpening();
    } else if (*m_pendingStep == Step::Again) {
        // Nothing: neither a step nor an error.
    } else if (*m_pendingStep == Step::Try) {
        if (!m_errorReplied)
            forward();
    } else if (*m_pendingStep == Step::Forward) {
        if (m_errorReplied)
            m_place->NoteFault();
        else
            forward();
    } else if (m_errorReplied || ++m_idleSteps > 1) {
        m_place->NoteFault();
    }
    m_errorReplied = false;
    m_pendingStep.reset();
}

void CServiceSession::BeginStep(Step step) {
    CountStep();
    m_pendingStep = step;
}

CServiceSession::Step CServiceSession::StepOf(std::string_view) {
    return Step::Forward;
}

CServiceSession::Step CServiceSession::Once(std::string_view key) {
    if (std::any_of(m_stepsDone.begin(), m_stepsDone.end(), [key](const std::string& k) { return k == key; }))
        return Step::Idle;
    m_stepsDone.emplace_back(key);
    return Step::Forward;
}

CServiceSession::Step CServiceSession::OpeningOnce(std::string_view key, Step again) {
    return Once(key) == Step::Forward ? Step::Opening : again;
}

void CServiceSession::BeginRead() {
    if (!m_place)
        return;
    CountStep();
    m_readBegan = ConnectionPlace::Clock::now();
    if (!m_place->BeginRead())
        throw CStringException(GaveWayText);
}

void CServiceSession::EndRead() {
    if (!m_place)
        return;
    m_lastWait = ConnectionPlace::Clock::now() - m_readBegan;
    if (!m_place->EndRead())
        throw CStringException(GaveWayText);
}

void CServiceSession::FillInputBuffer() {
    ThrowIfEnded();
    char chunk[4096];
    BeginRead();
    int n = Receive(chunk, sizeof chunk);
    EndRead();
    if (n <= 0)
        throw CStringException("receive error, socket gracefully closed");
    m_inputBuffer.append(chunk, static_cast<size_t>(n));
}

bool CServiceSession::ReadLimitedLine(std::string& line, size_t maxLength, bool discardTail) {
    ThrowIfEnded();
    for (;;) {
        size_t lf = m_inputBuffer.find('\n');
        if (lf != std::string::npos && lf < maxLength) {
            line.assign(m_inputBuffer, 0, lf);
            m_inputBuffer.erase(0, lf + 1);
            break;
        }
        if (m_inputBuffer.size() >= maxLength && (lf == std::string::npos || lf >= maxLength)) {
            line.assign(m_inputBuffer, 0, maxLength);
            m_inputBuffer.erase(0, maxLength);
            if (discardTail) {
                // The rest of an over-long line is never taken as a command.
                for (;;) {
                    size_t end = m_inputBuffer.find('\n');
                    if (end != std::string::npos) {
                        m_inputBuffer.erase(0, end + 1);
                        break;
                    }
                    m_inputBuffer.clear();
                    FillInputBuffer();
                }
            }
            return false;
        }
        FillInputBuffer();
    }
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    while (!line.empty() && line.back() == ' ')
        line.pop_back();
    return true;
}

bool CServiceSession::ReadCommandLine(std::string& line, bool discardTail, size_t maxLength) {
    if (!ReadLimitedLine(line, maxLength, discardTail))
        return false;
    if (!line.empty())
        BeginStep(StepOf(line));
    return true;
}

bool CServiceSession::ReadCommand(std::string& line, std::string_view tooLong, std::string_view blank,
                                  size_t maxLength) {
    if (!ReadCommandLine(line, true, maxLength)) {
        SendResponse(tooLong);
        LogString("command line too long, refused");
        return false;
    }
    if (line.find_first_not_of(' ') == std::string::npos) {
        SendResponse(blank);
        return false;
    }
    return true;
}

bool CServiceSession::ReadAuthResponse(std::string& line) {
    return ReadLimitedLine(line, MaxAuthLine, true);
}

std::string CServiceSession::ReadRawLine(size_t maxLength) {
    ThrowIfEnded();
    for (;;) {
        size_t lf = m_inputBuffer.find('\n');
        if (lf != std::string::npos && lf < maxLength) {
            std::string line = m_inputBuffer.substr(0, lf + 1);
            m_inputBuffer.erase(0, lf + 1);
            return line;
        }
        if (m_inputBuffer.size() >= maxLength) {
            std::string line = m_inputBuffer.substr(0, maxLength);
            m_inputBuffer.erase(0, maxLength);
            return line;
        }
        FillInputBuffer();
    }
}

std::string CServiceSession::ReadRawLines(size_t maxLength) {
    ThrowIfEnded();
    for (;;) {
        size_t lf = m_inputBuffer.rfind('\n', maxLength - 1);
        size_t take = lf != std::string::npos ? lf + 1 : (m_inputBuffer.size() >= maxLength ? maxLength : 0);
        if (take != 0) {
            std::string lines = m_inputBuffer.substr(0, take);
            m_inputBuffer.erase(0, take);
            return lines;
        }
        constexpr size_t Block = 65536;
        QuickAck();
        size_t held = m_inputBuffer.size();
        m_inputBuffer.resize(held + Block);
        int n = 0;
        try {
            BulkRead bulk(m_place.get());
            BeginRead();
            n = Receive(m_inputBuffer.data() + held, static_cast<int>(Block));
            EndRead();
        } catch (...) {
            m_inputBuffer.resize(held);
            throw;
        }
        m_inputBuffer.resize(held + static_cast<size_t>(n > 0 ? n : 0));
        if (n <= 0)
            throw CStringException("receive error, socket gracefully closed");
        // A message keeps its place while it comes at a useful rate.
        if (m_place)
            m_place->NoteData(static_cast<size_t>(n));
    }
}

std::string CServiceSession::ReadBytes(size_t count) {
    ThrowIfEnded();
    while (m_inputBuffer.size() < count) {
        QuickAck();
        size_t held = m_inputBuffer.size();
        {
            BulkRead bulk(m_place.get());
            FillInputBuffer();
        }
        if (m_place)
            m_place->NoteData(m_inputBuffer.size() - held);
    }
    std::string bytes = m_inputBuffer.substr(0, count);
    m_inputBuffer.erase(0, count);
    return bytes;
}

bool CServiceSession::AuthenticateNtlm(std::string_view package, int protocol, std::string& ntDomain,
                                       std::string& ntUser, std::string initial) {
    NtlmLineChannel channel;
    channel.ReadLine = [this, &initial](std::string& line, size_t maxLength) {
        if (!initial.empty()) {
            line = std::move(initial);
            initial.clear();
            return line.size() <= maxLength;
        }
        try {
            // A line too long fails the exchange and goes whole, never into the command loop.
            return ReadLimitedLine(line, std::min(maxLength, MaxAuthLine), true);
        } catch (const CStringException& e) {
            // A session that gave way only says so.
            if (GaveWay(e))
                throw;
            return false;
        }
    };
    channel.Send = [this](const std::string& text) {
        SendResponse(text);
        return true;
    };
    return NtlmServerAuthenticate(channel, package, protocol, ntDomain, ntUser, 64);
}

bool CServiceSession::SendOrEnd(std::string_view text) {
    // The first send of an implicit TLS connection runs its handshake:
    // only its waits for the client count as quiet.
    const bool handshake = HandshakePending();
    try {
        if (handshake && m_place)
            SetHandshakeWaits([this](bool waiting) {
                if (waiting ? !m_place->BeginHandshakeWait() : !m_place->EndRead())
                    throw CStringException(GaveWayText);
                // Once the client's first bytes came its handshake is under
                // way: its first round trip starts when the handshake ends.
                if (!waiting)
                    m_place->handshaking = true;
            });
        Write(text.data(), static_cast<int>(text.size()));
        SetHandshakeWaits({});
        if (m_place)
            m_place->handshaking = false;
        if (handshake && m_place)
            m_place->NoteOpening();
        if (m_place && !m_weighingDone && IsErrorReply(text))
            m_errorReplied = true;
        return true;
    } catch (...) {
        SetHandshakeWaits({});
        if (m_place)
            m_place->handshaking = false;
        m_sendFailed = true;
        Shutdown();
        return false;
    }
}

void CServiceSession::SendResponse(std::string_view text) {
    if (!SendOrEnd(text))
        LogText(("send " + std::string(m_protocol) + " response exception").c_str());
}

void CServiceSession::MarkLoggedIn() {
    // The per-address limit bounds connections that have not logged in: an
    // office behind one address may have many sessions. The ticket goes
    // first, so the next connection its place lets in finds it closed.
    if (!m_ticket.empty())
        Guard().CloseTicket(m_ticket);
    if (m_place)
        Places().LogIn(m_place);
    m_weighingDone = true;
}

void CServiceSession::NoteProgress() {
    if (m_place)
        m_place->NoteProgress();
}

void CServiceSession::NoteMessageAccepted() {
    if (!m_place || m_weighingDone)
        return;
    m_idleSteps = 0;
    m_recipientsAccepted = 0;
    m_place->NoteMessage();
    Places().NoteAchieved(m_place->address, ConnectionPlace::Clock::now());
}

void CServiceSession::NoteRecipientAccepted(size_t limit) {
    // Without a limit of its own, as many as a sender puts in one message.
    constexpr size_t Unlimited = 100;
    // Only a recipient not asked for since the last message (a Try) counts,
    // and only one that came at a peer's pace: recipients drip-fed to keep
    // the place hold it no longer than anyone's.
    if (!m_place || m_weighingDone || m_pendingStep != Step::Try ||
        m_lastWait > CConnectionPlaces::RecipientPace ||
        m_recipientsAccepted >= (limit != 0 ? limit : Unlimited))
        return;
    if (m_recipientsAccepted++ == 0)
        m_holdBase =
            ConnectionPlace::Clock::time_point(ConnectionPlace::Clock::duration(m_place->heldSince.load()));
    // Each recipient is worth so much hold at most, so the whole list keeps
    // the place for no longer than the limit allows.
    m_place->RestartHold(m_holdBase + m_recipientsAccepted * CConnectionPlaces::RecipientWorth);
}

void CServiceSession::SendParting(std::string_view text) {
    int flags = ::fcntl(GetHandle(), F_GETFL);
    if (flags >= 0)
        ::fcntl(GetHandle(), F_SETFL, flags | O_NONBLOCK);
    if (!m_sendFailed)
        SendOrEnd(text);
}

bool CServiceSession::GaveWay(const std::exception& e) {
    return std::string_view(e.what()) == GaveWayText;
}

int CServiceSession::CheckPasswordAtGate(const std::string& account, const std::string& shownName,
                                         const std::function<int()>& check) {
    // Guessing is slowed, then refused unchecked, wherever the client is.
    CPasswordTurn turn(ServicePasswordGate(), m_peerAddress, account, m_stop);
    if (!turn.Admitted()) {
        LogString(shownName + " login refused after too many failures");
        return AuthFailed;
    }
    const int result = check();
    // Only a wrong password or an unknown name counts against the client.
    turn.Finish(result == AuthAccepted ? CPasswordGate::Outcome::Right
                : result == AuthFailed ? CPasswordGate::Outcome::Wrong
                                       : CPasswordGate::Outcome::Unchecked);
    return result;
}

std::string CServiceSession::ArgumentOf(std::string_view line) {
    size_t blank = line.find(' ');
    if (blank == std::string_view::npos)
        return {};
    size_t start = line.find_first_not_of(' ', blank);
    return start == std::string_view::npos ? std::string() : std::string(line.substr(start));
}

bool CServiceSession::MatchesCommand(std::string_view line, std::string_view keyword, size_t length) {
    if (line.size() < length || keyword.size() < length)
        return false;
    for (size_t i = 0; i < length; ++i) {
        char a = line[i], b = keyword[i];
        if (a >= 'A' && a <= 'Z')
            a = static_cast<char>(a - 'A' + 'a');
        if (b >= 'A' && b <= 'Z')
            b = static_cast<char>(b - 'A' + 'a');
        if (a != b)
            return false;
    }
    return true;
}

bool CServiceSession::IsCommandWord(std::string_view line, std::initializer_list<std::string_view> words,
                                    size_t skip) {
    for (; skip > 0; --skip) {
        size_t blank = line.find(' ');
        if (blank == std::string_view::npos)
            return false;
        line.remove_prefix(blank + 1);
    }
    std::string_view word = line.substr(0, line.find(' '));
    return std::any_of(words.begin(), words.end(),
                       [word](std::string_view w) { return EqualsNoCase(word, w); });
}

namespace {
// A session worker without a connection for this long ends.
constexpr auto SessionWorkerIdle = std::chrono::seconds(10);
// How often the accept loop looks for stalled sessions while clients wait.
constexpr int LookForStalledMs = 250;
} // namespace

size_t WaitingRoomFor(size_t workers) {
    const size_t each = WaitingRoomDrains / CConnectionPlaces::StalledBeforeProgress;
    return std::min(workers + SessionsWaitingBeyondLimit, workers * each);
}

void RunAcceptLoop(CServiceSession& listener, CThreadList& sessions, const CStopToken& stop) {
    const std::string prefix = "Error: " + std::string(listener.Protocol()) + " accept exception";
    // Each admitted session holds one worker, so the connection limit sizes
    // the pool: a service's long sessions (IMAP IDLE, FTP transfers) never
    // take workers from another service.
    const size_t workers = listener.SessionWorkers();
    const size_t waitingRoom = WaitingRoomFor(workers);
    // The connections the service holds: the class's, never destroyed.
    CConnectionPlaces& held = listener.Places();
    // The places decide who waits; the pool's own list only needs room for
    // a job per waiting connection while a displaced session frees its worker.
    auto pool = CWorkerPool::Create(workers, 2 * waitingRoom, &sessions, SessionWorkerIdle);
    stop.SetWakeAction([&listener] { listener.Shutdown(); });
    listener.SetHandshakeTimeout(TlsHandshakeSeconds);
    held.SetRoom(workers, waitingRoom);
    auto logRoom = [&listener](const CConnectionPlaces::Room& room) {
        for (const std::string& stranger : room.displaced)
            listener.LogString("a connection from " + stranger +
                               " that had not logged in gave its place to " + room.givenTo);
    };
    // Serves the waiting connection that is next in turn.
    auto serveNext = [&held](const CStopToken& token) {
        CConnectionPlaces::Next next = held.TakeNext();
        if (!next.place)
            return;
        auto session = std::static_pointer_cast<CServiceSession>(next.connection);
        session->SetPlace(next.place);
        struct Leave {
            CConnectionPlaces& held;
            const std::shared_ptr<ConnectionPlace>& place;
            ~Leave() { held.Remove(place); }
        } leave{held, next.place};
        // A stop of the server wakes the blocked receive by shutting the
        // connection down; a connection still waiting then is closed.
        if (token.StopRequested()) {
            session->CloseQuietly();
            return;
        }
        token.SetWakeAction([session] { session->Shutdown(); });
        session->Serve(token);
    };
    try {
        // Connections are taken off the listen queue at once, never left
        // there while the workers are busy: once that queue is full the
        // kernel drops the last handshake step of clients answered with a
        // SYN cookie, and such a client waits for a greeting for good.
        // Submits a job for each waiting connection that may be served now.
        auto claimJobs = [&] {
            for (size_t jobs = held.ClaimJobs(); jobs > 0; --jobs)
                if (!pool->Submit(serveNext))
                    held.CancelJob();
        };
        while (!stop.StopRequested()) {
            pollfd ready[2] = {{listener.GetHandle(), POLLIN, 0}, {held.WakeHandle(), POLLIN, 0}};
            int polled = ::poll(ready, 2, LookForStalledMs);
            if (polled > 0 && (ready[1].revents & POLLIN)) {
                // A session logged in or ended: its address's next connection may go on.
                held.Drain();
                claimJobs();
            }
            if (polled <= 0 || !(ready[0].revents & POLLIN)) {
                if (polled == 0) {
                    logRoom(held.Look());
                    claimJobs();
                }
                continue;
            }
            std::unique_ptr<CServiceSession> session = listener.NewSession();
            sockaddr_in peer{};
            if (!listener.Accept(*session, peer)) {
                if (int error = listener.GetAcceptError()) {
                    listener.LogString(prefix + " (transient accept error " + std::to_string(error) + ")");
                    // Out of descriptors: give the sessions a moment to free some.
                    stop.WaitForStop(std::chrono::milliseconds(100));
                }
                continue;
            }
            if (!session->AdmitAtAccept()) {
                session->CloseQuietly();
                continue;
            }
            std::shared_ptr<CServiceSession> owned(std::move(session));
            const std::string address = PeerAddressText(peer);
            // Until admitted it is this thread's alone; once admitted, the
            // places' and then its worker's, never closed here.
            CConnectionPlaces::Room room;
            auto place = held.Admit(owned, address, listener.Guard().IsAddressExempt(address.c_str()),
                                    !listener.SkipsAddressLimits(address), room);
            logRoom(room);
            if (!place) {
                // Refused at once, so the client sees it and can try later.
                listener.LogString("current connection instances attatch maximum limit. ( " + address + " )");
                listener.CountConnection(false);
                owned->CloseQuietly();
                continue;
            }
            claimJobs();
        }
    } catch (const CStringException& e) {
        // A stop shuts the listening socket down under a blocked accept: no error.
        if (!stop.StopRequested())
            listener.LogString(prefix + " (" + e.what() + ")");
    } catch (...) {
        if (!stop.StopRequested())
            listener.LogString(prefix);
    }
    held.CloseWaiting();
}
