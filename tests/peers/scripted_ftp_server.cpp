/*
 * Plays the data-connection half of a scripted FTP session: each step first does its data work,
 * then sends its control reply. A Pasv step leaves a listener and a Port step leaves an address,
 * and a later transfer step uses whichever came last to open its connection. Steps run on
 * connection threads, while tests read the stored files, the connection count and the passive port
 * from outside, so these are accessed under mu_.
 */
#include "scripted_ftp_server.h"

namespace sendalo::peers {

namespace {

// "STOR a b.txt" -> "a b.txt"
std::string argumentOf(const std::string& line)
{
    // Splits at the first space only, so file names keep theirs. A bare "STOR" yields "", which
    // then serves as the file name.
    size_t space = line.find(' ');
    return space == std::string::npos ? std::string() : line.substr(space + 1);
}

void replaceAll(std::string& text, const std::string& token, const std::string& value)
{
    // Resumes the search behind the inserted value, so a value that contains the token cannot loop
    // forever.
    for (size_t pos = text.find(token); pos != std::string::npos;
         pos = text.find(token, pos + value.size()))
        text.replace(pos, token.size(), value);
}

bool isTransfer(FtpData d)
{
    return d == FtpData::Store || d == FtpData::Append || d == FtpData::Send;
}

} // namespace

ScriptedFtpServer::ScriptedFtpServer(FtpScript script)
    : ScriptedLineServer(script.size()), script_(std::move(script))
{
    // Comes last because connection threads may call expectOf() and execute() at once, and both
    // read script_.
    startListening();
}

ScriptedFtpServer::~ScriptedFtpServer()
{
    // Joins the threads first, since a running step may still use pasvListener_ without a lock.
    stop();
    if (isValidSocket(pasvListener_))
        closeSocketHandle(pasvListener_);
}

std::map<std::string, std::string> ScriptedFtpServer::storedFiles() const
{
    std::lock_guard<std::mutex> lock(mu_);
    return files_;
}

std::string ScriptedFtpServer::storedFile(const std::string& name) const
{
    std::lock_guard<std::mutex> lock(mu_);
    auto it = files_.find(name);
    // A missing file and an empty one both give ""; hasFile() tells them apart.
    return it == files_.end() ? std::string() : it->second;
}

bool ScriptedFtpServer::hasFile(const std::string& name) const
{
    std::lock_guard<std::mutex> lock(mu_);
    return files_.count(name) != 0;
}

int ScriptedFtpServer::dataConnectionCount() const
{
    std::lock_guard<std::mutex> lock(mu_);
    return dataConnections_;
}

uint16_t ScriptedFtpServer::passivePort() const
{
    std::lock_guard<std::mutex> lock(mu_);
    return pasvPort_;
}

void ScriptedFtpServer::openPassive(bool refuse)
{
    if (isValidSocket(pasvListener_))
        closeSocketHandle(pasvListener_);
    socket_t l = listenOn("127.0.0.1", 0);
    // Reads the port before a refused listener is closed, so the reply still names a port, one
    // where nobody listens any more.
    uint16_t p = isValidSocket(l) ? localPort(l) : 0;
    if (!isValidSocket(l))
        addProblem("cannot open a passive listener");
    if (refuse && isValidSocket(l)) {
        closeSocketHandle(l);
        l = kNoSocket;
    }
    pasvListener_ = l;
    // A new PASV overrides an earlier PORT.
    active_ = false;
    std::lock_guard<std::mutex> lock(mu_);
    pasvPort_ = p;
}

void ScriptedFtpServer::transfer(Conn& c, const FtpStep& st, const std::string& line)
{
    if (!st.silent)
        send(c, st.preliminary);
    // A passive listener stays open here, so the client's connect may succeed in the backlog while
    // no data is ever taken. The step's final reply still follows.
    if (st.fault == DataFault::NeverAccept)
        return;

    socket_t d = kNoSocket;
    // The address survives the transfer, so later transfers reuse it until another Port or Pasv
    // step.
    if (active_) {
        d = connectTo(activeIp_, activePort_);
        if (isValidSocket(d))
            track(d);
        else
            addProblem("cannot connect to " + activeIp_ + ":" + std::to_string(activePort_) +
                       " for " + line);
    } else if (isValidSocket(pasvListener_)) {
        d = acceptOne(pasvListener_, kPeerWaitMs);
        // One transfer per PASV, as real servers do.
        closeSocketHandle(pasvListener_);
        pasvListener_ = kNoSocket;
        if (!isValidSocket(d) && !stopping())
            addProblem("no data connection arrived for " + line);
    }
    if (!isValidSocket(d))
        return;
    {
        std::lock_guard<std::mutex> lock(mu_);
        ++dataConnections_;
    }
    if (st.fault == DataFault::CloseImmediately) {
        release(d);
        return;
    }

    if (st.data == FtpData::Send) {
        if (!sendAll(d, st.dataOut))
            addProblem("data connection failed while sending for " + line);
        // Nothing comes back on this connection, so closing right away loses nothing.
        shutdownSend(d);
        release(d);
        return;
    }

    std::string data;
    int n;
    // Passes false for record to keep file bytes out of received(). With dropAfter 5 and
    // "abcdefgh" arriving in one read, the data is cut to "abcde" and the loop ends.
    while ((n = readSome(d, data, kPeerWaitMs, false)) > 0) {
        if (st.dropAfter > 0 && data.size() >= st.dropAfter) {
            data.resize(st.dropAfter);
            break;
        }
    }
    if (n == -2)
        addProblem("data connection idle too long for " + line);
    release(d);
    // Whatever arrived is stored, even after an error or time-out. This happens before execute()
    // sends the final reply, so a client that has seen "226" can count on the file being there.
    const std::string name = argumentOf(line);
    std::lock_guard<std::mutex> lock(mu_);
    if (st.data == FtpData::Append)
        files_[name] += data;
    else
        files_[name] = data;
}

std::string ScriptedFtpServer::expand(const FtpStep& st) const
{
    std::string out = st.reply;
    if (out.find('{') == std::string::npos)
        return out;
    uint16_t p = passivePort();
    // For port 5001 the default address gives "127,0,0,1,19,137", as 19 * 256 + 137 = 5001.
    replaceAll(out, "{pasv}", pasvTuple(st.pasvAddress.empty() ? "127,0,0,1" : st.pasvAddress, p));
    replaceAll(out, "{port}", std::to_string(p));
    return out;
}

void ScriptedFtpServer::execute(Conn& c, size_t step, const std::string& line)
{
    const FtpStep& st = script_[step];
    switch (st.data) {
    case FtpData::Pasv:
        openPassive(st.fault == DataFault::Refuse);
        break;
    case FtpData::Port: {
        std::string ip;
        uint16_t p = 0;
        // A rejected address leaves the previous data mode untouched, and the scripted reply is
        // sent all the same.
        if (!parseActiveAddress(argumentOf(line), ip, p)) {
            addProblem("unparsable address in " + line);
        } else if (!isLoopbackHost(ip)) {
            // Tests only ever talk to this machine.
            addProblem("refusing a data connection outside loopback: " + line);
        } else {
            active_ = true;
            activeIp_ = ip;
            activePort_ = p;
        }
        break;
    }
    default:
        if (isTransfer(st.data))
            transfer(c, st, line);
        break;
    }
    // Expanded only now because a Pasv step has just changed the port that {pasv} and {port} stand
    // for.
    reply(c, expand(st), st.delayMs, st.silent, st.close);
}

} // namespace sendalo::peers
