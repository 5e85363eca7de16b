// A stand-in director service on 127.0.0.1: answers the connect handshake,
// keeps channels by the class name of the service proc that opened them,
// serves several clients, and echoes every object sent on a TestingProc
// channel. One poll(2) loop; it shares only the frame and message codec and
// the object classes with the client.
//
//   vrdirector [--port N]     (0 or none: a free port)
//
// Prints "listening 127.0.0.1 <port>", then one line per frame:
//   rx|tx client=<n> type=<t> code=<c> channel=<ch> class=<name> seq=<s>
// and "closed client=<n> <reason>" when a client goes. Commands on stdin
// (each answered with "ok <command>" once carried out):
//   send 7100|7101        the command to every client
//   sodisconnect          a soDisconnectMsg to every client
//   close | rst           close every client (rst: with a reset)
//   raw <hex>             bytes as they stand to every client
//   silence <proc>        no answers on that proc's channels ("handshake":
//                         no handshake reply)
//   delay <proc> <ms>     answers on that proc's channels wait ms
//   closeafter <proc>     the next answer on that proc's channels is followed
//                         at once by the close of its client (one write)
//   handshake <code>      the code of the handshake reply (11)
//   version <n>           the version VersionInfoProc answers (207)
//   share add <group> <serial> <data> | share remove <group> <serial> |
//   share clear <serial>  change the shared table; each change goes to every
//                         client on 2000000002 (kinds 0, 1, 2)
//   backup inactive|<class>  what GetLmProgressProc answers (LMProgressInactive)
//   tp grant|refuse|hold  how TPMonitorProc answers a TPReqMsg
//   lockout <text> | text <text>  a SimpleBroadcastMsg on 2000000004 / 2000000001
//   login <user> <system> <mode> <task>  another program's login (mode "-":
//                         no task); prints "login=<n>"
//   drop <login>          removes a login's rows
//   table                 prints "row login=.. system=.. user=.. task=.. mode=..
//                         name=<user name to the end of the line>"
//   reply <proc> <class>  that proc answers with a new object of class from
//                         now on ("none": normal answers again)
//   quit
//
// Services: VersionInfoProc, NetSharedTableDownloadProc, GetLmProgressProc,
// TPMonitorProc (acks "tp ack client=<n> id=<id> rc=<rc>", ends "tp end
// client=<n> id=<id>"), TaskTrackProc (one task table for every client;
// each command is run table-side and acknowledged with its message id:
// "task client=<n> <command class> id=<id> result=<r>"; a closed client's
// logins are cleared), BroadcastProc (a BeginBroadcastObjectMsg goes to
// every client on its target channel with a new broadcast id) and
// BroadcastAckProc ("broadcast ack client=<n> id=<id>").
// The director also ends when its standard input ends.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "channel/vrchanreg.h"
#include "channel/vrfieldmsg.h"
#include "channel/vrframe.h"
#include "channel/vrlmprogress.h"
#include "channel/vrmonmsg.h"
#include "core/vrobject.h"
#include "channel/taskremote/vrtaskcmd.h"
#include "tasks/vrtaskserver.h"

using namespace vr;

namespace {

using Bytes = std::vector<uint8_t>;

uint64_t nowMs() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count());
}

struct Pending {
  uint64_t due;
  Bytes frame;
};

struct Client {
  int id = 0;
  int fd = -1;
  FrameSplitter splitter;
  Bytes out;
  std::map<uint32_t, std::string> channels;  // channel -> proc class
  std::deque<Pending> later;
  uint32_t seq = 1;
  bool closing = false;
  std::vector<int32_t> logins;  // registered through TaskTrackProc
};

struct Director {
  int listenFd = -1;
  std::vector<std::unique_ptr<Client>> clients;
  int nextId = 1;
  std::set<std::string> silenced;
  std::set<std::string> closeAfter;
  std::map<std::string, int> delays;
  int32_t handshakeCode = 11;
  std::string stdinBuf;
  bool quit = false;
  int32_t version = 207;
  NetSharedTable shared;
  std::string backupState = "LMProgressInactive";
  std::string tpMode = "grant";
  int32_t nextTransaction = 1;
  int32_t nextBroadcast = 1;
  int32_t nextLogin = 1;
  TaskTrackingServer tasks;
  std::map<std::string, std::string> replies;  // proc -> class of a forced answer
};

// The class name an archive block starts with, or a fault text.
std::string blockClass(const uint8_t* data, size_t n, std::unique_ptr<VrObject>* object) {
  if (n == 0) return "-";
  try {
    VrArchive ar(data, n);
    std::unique_ptr<VrObject> o(ar.ReadObject(nullptr));
    if (!o) return "null";
    std::string name = o->GetRuntimeClass()->className;
    if (object != nullptr) *object = std::move(o);
    return name;
  } catch (const VrArchiveException& e) {
    return std::string("unreadable(") + e.what() + ")";
  }
}

void logFrame(const char* dir, const Client& c, uint32_t type, const Bytes& body) {
  int32_t code = 0, channel = 0;
  uint32_t seq = 0;
  std::string cls = "-";
  if (type == kMsgProtocol || type == kMsgProtocolReply) {
    std::unique_ptr<ProtocolMsg> m;
    if (type == kMsgProtocol)
      m = std::make_unique<ProtocolMsg>();
    else
      m = std::make_unique<ProtocolReplyMsg>();
    m->finalise();
    if (m->parse(body.data(), body.size(), nullptr)) {
      code = m->getCode();
      channel = m->getNum(0);
      seq = m->getSeq();
      cls = blockClass(m->getMemData(0), m->getMemLength(0), nullptr);
    }
  }
  std::printf("%s client=%d type=%u code=%d channel=%d class=%s seq=%u\n", dir, c.id, type, code,
              channel, cls.c_str(), seq);
}

void queueFrame(Client& c, uint8_t prio, uint32_t type, const Bytes& body, int delayMs = 0) {
  Bytes f = buildFrame(prio, type, body);
  if (delayMs > 0) {
    c.later.push_back({nowMs() + static_cast<uint64_t>(delayMs), std::move(f)});
    return;
  }
  logFrame("tx", c, type, body);
  c.out.insert(c.out.end(), f.begin(), f.end());
}

Bytes protocol(int32_t code, int32_t num0, uint32_t seq, const uint8_t* block, size_t blockLen) {
  ProtocolMsg m;
  m.finalise();
  m.setCode(code);
  m.setSeq(seq);
  m.setNum(0, num0);
  if (block != nullptr && blockLen > 0) m.setMem(0, Bytes(block, block + blockLen));
  return m.serialize();
}

void closeClient(Director& d, Client& c, const std::string& reason, bool reset = false) {
  if (c.fd < 0) return;
  // What was queued before the close goes out first.
  while (!c.out.empty()) {
    const ssize_t w = ::send(c.fd, c.out.data(), c.out.size(), MSG_NOSIGNAL);
    if (w <= 0) break;
    c.out.erase(c.out.begin(), c.out.begin() + w);
  }
  if (reset) {
    linger l{1, 0};
    ::setsockopt(c.fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
  }
  ::close(c.fd);
  c.fd = -1;
  std::printf("closed client=%d %s\n", c.id, reason.c_str());
  // A program that went has no rows any more.
  for (int32_t login : c.logins) {
    TaskTableElement row;
    row.login = login;
    d.tasks.resetUser(&row, false, true);
  }
  c.logins.clear();
}

Bytes storeObject(const VrObject* o) {
  Bytes b;
  VrArchive ar(VrArchive::store, b);
  ar.WriteObject(o);
  return b;
}

// Sends object (deleted afterwards) on channel.
void sendObject(Client& c, uint32_t channel, std::unique_ptr<VrObject> o, int delayMs = 0) {
  const Bytes block = storeObject(o.get());
  queueFrame(c, 1, kMsgProtocol,
             protocol(6102, static_cast<int32_t>(channel), c.seq++, block.data(), block.size()), delayMs);
}

void broadcast(Director& d, uint32_t target, BroadcastMsgBase* prototype) {
  std::unique_ptr<BroadcastMsgBase> owned(prototype);
  const Bytes block = storeObject(owned.get());
  for (auto& c : d.clients) {
    if (c->fd < 0 || c->channels.count(target) == 0) continue;
    // Each copy gets its own broadcast id.
    VrArchive in(block.data(), block.size());
    std::unique_ptr<VrObject> copy(in.ReadObject(nullptr));
    auto* msg = static_cast<BroadcastMsgBase*>(copy.get());
    msg->broadcastId = d.nextBroadcast++;
    std::printf("broadcast client=%d channel=%u id=%d class=%s\n", c->id, target, msg->broadcastId,
                copy->GetRuntimeClass()->className);
    sendObject(*c, target, std::move(copy));
  }
}

// Runs a task command on the table; the acknowledgement carries its id.
std::unique_ptr<VrObject> runTaskCommand(Director& d, Client& c, VrObject* o) {
  auto* base = dynamic_cast<BaseTaskTrackMessageObj*>(o);
  const int32_t id = base != nullptr ? base->messageId : -1;
  std::unique_ptr<TaskCmdAck> ack;
  int32_t result = 0;
  if (auto* cmd = dynamic_cast<TaskCmd_AddNewUser*>(o)) {
    auto a = std::make_unique<TaskCmdAck_AddUpdNewUser>();
    a->row = cmd->row;
    a->row.login = d.nextLogin;
    a->messageText.clear();
    a->result = d.tasks.addNewUser(&a->row, cmd->force, cmd->count, &a->messageText);
    if (a->result == 0) {
      c.logins.push_back(d.nextLogin++);
    }
    result = a->result;
    ack = std::move(a);
  } else if (auto* cmd = dynamic_cast<TaskCmd_UpdNewUser*>(o)) {
    auto a = std::make_unique<TaskCmdAck_AddUpdNewUser>();
    a->row = cmd->row;
    a->result = d.tasks.updNewUser(&a->row, cmd->count, cmd->force, &a->messageText);
    result = a->result;
    ack = std::move(a);
  } else if (auto* cmd = dynamic_cast<TaskCmd_ResetUser*>(o)) {
    auto a = std::make_unique<TaskCmdAck_ResetUser>();
    a->row = d.tasks.resetUser(&cmd->row, cmd->lookOnly, cmd->force);
    if (!cmd->lookOnly) std::erase(c.logins, cmd->row.login);
    ack = std::move(a);
  } else if (auto* cmd = dynamic_cast<TaskCmd_SetSystems*>(o)) {
    uint8_t flags[7];
    for (int i = 0; i < 7; ++i) flags[i] = cmd->systems[i] ? 1 : 0;
    d.tasks.setSystems(flags);
    ack = std::make_unique<TaskCmdAck>();
  } else if (auto* cmd = dynamic_cast<TaskCmd_IsTaskActive*>(o)) {
    auto a = std::make_unique<TaskCmdAck_Bool>();
    a->value = d.tasks.isUserTaskActive(cmd->login, cmd->taskId);
    result = a->value;
    ack = std::move(a);
  } else if (auto* cmd = dynamic_cast<TaskCmd_IsSysTaskActive*>(o)) {
    auto a = std::make_unique<TaskCmdAck_Bool>();
    a->value = d.tasks.isSysTaskActive(cmd->system, cmd->taskId);
    result = a->value;
    ack = std::move(a);
  } else if (auto* cmd = dynamic_cast<TaskCmd_AddTableRec*>(o)) {
    auto a = std::make_unique<TaskCmdAck_AddTableRec>();
    a->result = d.tasks.addTableRec(&cmd->row, cmd->missingOk, &a->messageText);
    result = a->result;
    ack = std::move(a);
  } else if (auto* cmd = dynamic_cast<TaskCmd_DelTableRec*>(o)) {
    auto a = std::make_unique<TaskCmdAck_DelTableRec>();
    a->row = cmd->row;
    a->result = d.tasks.delTableRec(&a->row, cmd->missingOk, cmd->lookOnly, &a->lastRow);
    result = a->result;
    ack = std::move(a);
  } else if (auto* cmd = dynamic_cast<TaskCmd_GetUserCount*>(o)) {
    auto a = std::make_unique<TaskCmdAck_GetInt>();
    a->value = d.tasks.getUserCount(cmd->system);
    result = a->value;
    ack = std::move(a);
  } else if (auto* cmd = dynamic_cast<TaskCmd_GetIDCount*>(o)) {
    auto a = std::make_unique<TaskCmdAck_GetInt>();
    a->value = d.tasks.getUserIDCount(cmd->system, cmd->userId);
    result = a->value;
    ack = std::move(a);
  } else if (auto* cmd = dynamic_cast<TaskCmd_GetFilteredTaskTable*>(o)) {
    auto a = std::make_unique<TaskCmdAck_TaskTrackingServerPtr>();
    a->table = d.tasks.getFilteredTaskTable(cmd->system, cmd->otherUsers, cmd->conflictsOnly,
                                            cmd->byLogin, &cmd->filter);
    result = a->table != nullptr ? a->table->getElementCount() : -1;
    ack = std::move(a);
  } else if (auto* cmd = dynamic_cast<TaskCmd_ChangeUserNameID*>(o)) {
    d.tasks.changeUserNameID(&cmd->row);
    ack = std::make_unique<TaskCmdAck>();
  } else {
    ack = std::make_unique<TaskCmdError>();
    static_cast<TaskCmdError*>(ack.get())->errorText = "not a task command";
  }
  ack->messageId = id;
  std::printf("task client=%d %s id=%d result=%d\n", c.id, o->GetRuntimeClass()->className, id, result);
  return ack;
}

// The answer of a service to an object on its channel, or null.
std::unique_ptr<VrObject> serve(Director& d, Client& c, const std::string& proc, VrObject* o) {
  if (auto forced = d.replies.find(proc); forced != d.replies.end()) {
    std::unique_ptr<VrObject> r(VrRuntimeClass::CreateObject(forced->second));
    if (!r) return nullptr;
    auto* in = dynamic_cast<BaseTaskTrackMessageObj*>(o);
    if (auto* out = dynamic_cast<BaseTaskTrackMessageObj*>(r.get()); out != nullptr && in != nullptr)
      out->messageId = in->messageId;
    std::printf("forced client=%d proc=%s class=%s\n", c.id, proc.c_str(), forced->second.c_str());
    return r;
  }
  if (proc == "VersionInfoProc") {
    auto v = std::make_unique<VersionInfo>();
    v->versionNumber = d.version;
    return v;
  }
  if (proc == "NetSharedTableDownloadProc") {
    auto t = std::make_unique<NetSharedTable>();
    for (size_t i = 0; i < d.shared.size(); ++i) t->insertRow(new NetSharedTableRow(d.shared.row(i)));
    return t;
  }
  if (proc == "GetLmProgressProc") {
    std::unique_ptr<VrObject> state(VrRuntimeClass::CreateObject(d.backupState));
    if (!state) return std::make_unique<LMProgressInactive>();
    return state;
  }
  if (proc == "TPMonitorProc") {
    if (auto* end = dynamic_cast<TPEndMsg*>(o)) {
      std::printf("tp end client=%d id=%d\n", c.id, end->m_transactionId);
      return nullptr;
    }
    if (dynamic_cast<TPReqMsg*>(o) == nullptr || d.tpMode == "hold") return nullptr;
    auto ack = std::make_unique<TPAckMsg>();
    ack->m_rc = d.tpMode == "grant" ? 1 : 0;
    ack->tranId = ack->m_rc == 1 ? d.nextTransaction++ : -1;
    std::printf("tp ack client=%d id=%d rc=%d\n", c.id, ack->tranId, ack->m_rc);
    return ack;
  }
  if (proc == "TaskTrackProc") return runTaskCommand(d, c, o);
  if (proc == "BroadcastAckProc") {
    if (auto* ack = dynamic_cast<BroadcastAckMsg*>(o))
      std::printf("broadcast ack client=%d id=%d\n", c.id, ack->broadcastId);
    return nullptr;
  }
  if (proc == "BroadcastProc") {
    if (auto* b = dynamic_cast<BeginBroadcastObjectMsg*>(o); b != nullptr && b->message != nullptr) {
      BroadcastMsgBase* m = b->message;
      b->message = nullptr;
      broadcast(d, static_cast<uint32_t>(b->targetChannel), m);
    }
    return nullptr;
  }
  return nullptr;
}

void handleFrame(Director& d, Client& c, FrameSplitter::Frame f) {
  const uint32_t type = f.header.type;
  logFrame("rx", c, type, f.body);
  if (type == kMsgSoDisconnect) {
    closeClient(d, c, "soDisconnectMsg");
    return;
  }
  if (type != kMsgProtocol) return;  // filler and anything else: ignored
  ProtocolMsg m;
  m.finalise();
  std::string fault;
  if (!m.parse(f.body.data(), f.body.size(), &fault)) {
    closeClient(d, c, "fault " + fault);
    return;
  }
  const int32_t code = m.getCode();
  const uint32_t channel = static_cast<uint32_t>(m.getNum(0));
  switch (code) {
    case 10:
      if (d.silenced.count("handshake") == 0) {
        ProtocolReplyMsg r;
        r.finalise();
        r.setCode(d.handshakeCode);
        queueFrame(c, 0, kMsgProtocolReply, r.serialize(), d.delays.count("handshake") ? d.delays["handshake"] : 0);
      }
      break;
    case 6100:
      c.channels[channel] = blockClass(m.getMemData(0), m.getMemLength(0), nullptr);
      break;
    case 6101:
      c.channels.erase(channel);
      break;
    case 6102: {
      auto it = c.channels.find(channel);
      if (it == c.channels.end()) break;
      const std::string& proc = it->second;
      if (d.silenced.count(proc) != 0) break;
      const int delay = d.delays.count(proc) ? d.delays[proc] : 0;
      if (proc == "TestingProc") {
        queueFrame(c, 1, kMsgProtocol,
                   protocol(6102, static_cast<int32_t>(channel), c.seq++, m.getMemData(0), m.getMemLength(0)),
                   delay);
        break;
      }
      std::unique_ptr<VrObject> object;
      blockClass(m.getMemData(0), m.getMemLength(0), &object);
      if (!object) break;
      std::unique_ptr<VrObject> answer = serve(d, c, proc, object.get());
      if (answer && c.fd >= 0) sendObject(c, channel, std::move(answer), delay);
      if (d.closeAfter.erase(proc) != 0) closeClient(d, c, "closeafter " + proc);
      break;
    }
    default:
      break;
  }
}

Bytes fromHex(const std::string& hex) {
  Bytes out;
  std::string digits;
  for (char ch : hex)
    if (std::isxdigit(static_cast<unsigned char>(ch))) digits.push_back(ch);
  for (size_t i = 0; i + 1 < digits.size(); i += 2)
    out.push_back(static_cast<uint8_t>(std::strtoul(digits.substr(i, 2).c_str(), nullptr, 16)));
  return out;
}

void command(Director& d, const std::string& line) {
  std::istringstream in(line);
  std::string verb;
  in >> verb;
  if (verb.empty()) return;
  if (verb == "send") {
    int32_t code = 0;
    in >> code;
    for (auto& c : d.clients) queueFrame(*c, 1, kMsgProtocol, protocol(code, 0, c->seq++, nullptr, 0));
  } else if (verb == "sodisconnect") {
    soDisconnectMsg m;
    m.finalise();
    for (auto& c : d.clients) queueFrame(*c, 1, kMsgSoDisconnect, m.serialize());
  } else if (verb == "close" || verb == "rst") {
    for (auto& c : d.clients) closeClient(d, *c, verb, verb == "rst");
  } else if (verb == "raw") {
    std::string hex;
    std::getline(in, hex);
    const Bytes bytes = fromHex(hex);
    for (auto& c : d.clients) c->out.insert(c->out.end(), bytes.begin(), bytes.end());
  } else if (verb == "silence") {
    std::string proc;
    in >> proc;
    d.silenced.insert(proc);
  } else if (verb == "closeafter") {
    std::string proc;
    in >> proc;
    d.closeAfter.insert(proc);
  } else if (verb == "delay") {
    std::string proc;
    int ms = 0;
    in >> proc >> ms;
    d.delays[proc] = ms;
  } else if (verb == "handshake") {
    in >> d.handshakeCode;
  } else if (verb == "version") {
    in >> d.version;
  } else if (verb == "share") {
    std::string what, group, data;
    int32_t serial = 0;
    in >> what;
    if (what == "add") {
      in >> group >> serial;
      std::getline(in >> std::ws, data);
      d.shared.insertRow(new NetSharedTableRow(group, serial, data));
      broadcast(d, 2000000002, new NetSharedTableChangeMsg(new NetSharedTableRow(group, serial, data), 0));
    } else if (what == "remove") {
      in >> group >> serial;
      d.shared.removeRow(group, serial);
      broadcast(d, 2000000002, new NetSharedTableChangeMsg(new NetSharedTableRow(group, serial, ""), 1));
    } else if (what == "clear") {
      in >> serial;
      d.shared.removeBySerialNo(serial);
      broadcast(d, 2000000002, new NetSharedTableChangeMsg(new NetSharedTableRow("", serial, ""), 2));
    } else {
      std::printf("unknown %s\n", line.c_str());
      return;
    }
  } else if (verb == "backup") {
    std::string state;
    in >> state;
    d.backupState = state == "inactive" ? "LMProgressInactive" : state;
  } else if (verb == "tp") {
    in >> d.tpMode;
  } else if (verb == "lockout" || verb == "text") {
    std::string text;
    std::getline(in >> std::ws, text);
    broadcast(d, verb == "lockout" ? 2000000004 : 2000000001, new SimpleBroadcastMsg("STANDIN", text));
  } else if (verb == "login") {
    std::string user, mode;
    int system = 0;
    int32_t task = 0;
    in >> user >> system >> mode >> task;
    TaskTableElement row;
    row.system = static_cast<int16_t>(system);
    row.login = d.nextLogin++;
    row.userId = user;
    row.userName = user;
    row.computerName = "\\\\STANDIN";
    std::string msg;
    d.tasks.addNewUser(&row, true, 0, &msg);
    if (mode != "-" && !mode.empty()) {
      row.taskId = task;
      row.mode = mode[0];
      row.access = 'W';
      d.tasks.addTableRec(&row, true, &msg);
    }
    std::printf("login=%d\n", row.login);
  } else if (verb == "drop") {
    TaskTableElement row;
    in >> row.login;
    d.tasks.resetUser(&row, false, true);
  } else if (verb == "table") {
    for (const TaskTableElement* r = d.tasks.getNextRec(nullptr); r != nullptr; r = d.tasks.getNextRec(r))
      std::printf("row login=%d system=%d user=%s task=%d mode=%c name=%s\n", r->login, r->system,
                  r->userId.c_str(), r->taskId, r->mode != 0 ? r->mode : '0', r->userName.c_str());
  } else if (verb == "reply") {
    std::string proc, cls;
    in >> proc >> cls;
    if (cls == "none")
      d.replies.erase(proc);
    else
      d.replies[proc] = cls;
  } else if (verb == "quit") {
    d.quit = true;
  } else {
    std::printf("unknown %s\n", line.c_str());
    return;
  }
  std::printf("ok %s\n", line.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  registerChannelClasses();
  registerTaskCommandClasses();
  setvbuf(stdout, nullptr, _IOLBF, 0);
  int port = 0;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--port") == 0 && i + 1 < argc) port = std::atoi(argv[++i]);
  }
  Director d;
  d.listenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  ::setsockopt(d.listenFd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  if (::bind(d.listenFd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(d.listenFd, 16) != 0) {
    std::perror("vrdirector: bind");
    return 1;
  }
  socklen_t len = sizeof a;
  ::getsockname(d.listenFd, reinterpret_cast<sockaddr*>(&a), &len);
  std::printf("listening 127.0.0.1 %d\n", ntohs(a.sin_port));

  bool stdinOpen = true;
  while (!d.quit) {
    std::vector<pollfd> fds;
    fds.push_back({d.listenFd, POLLIN, 0});
    fds.push_back({stdinOpen ? 0 : -1, POLLIN, 0});
    int timeout = 100;
    const uint64_t now = nowMs();
    for (auto& c : d.clients) {
      // Delayed answers that are due go out now.
      while (!c->later.empty() && c->later.front().due <= now) {
        Bytes f = std::move(c->later.front().frame);
        c->later.pop_front();
        const FrameHeader h = decodeFrameHeader(f.data());
        logFrame("tx", *c, h.type, Bytes(f.begin() + kFrameHeaderSize, f.end()));
        c->out.insert(c->out.end(), f.begin(), f.end());
      }
      if (!c->later.empty()) timeout = std::min<int>(timeout, static_cast<int>(c->later.front().due - now));
      fds.push_back({c->fd, static_cast<short>(POLLIN | (c->out.empty() ? 0 : POLLOUT)), 0});
    }
    if (::poll(fds.data(), fds.size(), timeout) < 0) continue;
    if (fds[0].revents & POLLIN) {
      const int fd = ::accept4(d.listenFd, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd >= 0) {
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        auto c = std::make_unique<Client>();
        c->id = d.nextId++;
        c->fd = fd;
        std::printf("accepted client=%d\n", c->id);
        d.clients.push_back(std::move(c));
      }
    }
    if (fds[1].revents & (POLLIN | POLLHUP)) {
      char buf[4096];
      const ssize_t n = ::read(0, buf, sizeof buf);
      if (n <= 0) {
        // The test (or person) that drives the director is gone.
        stdinOpen = false;
        d.quit = true;
      } else {
        d.stdinBuf.append(buf, static_cast<size_t>(n));
        size_t nl;
        while ((nl = d.stdinBuf.find('\n')) != std::string::npos) {
          const std::string line = d.stdinBuf.substr(0, nl);
          d.stdinBuf.erase(0, nl + 1);
          command(d, line);
        }
      }
    }
    for (size_t i = 2; i < fds.size(); ++i) {
      Client& c = *d.clients[i - 2];
      if (c.fd < 0 || fds[i].fd != c.fd) continue;
      if (fds[i].revents & POLLOUT) {
        const ssize_t w = ::send(c.fd, c.out.data(), c.out.size(), MSG_NOSIGNAL);
        if (w > 0) c.out.erase(c.out.begin(), c.out.begin() + w);
      }
      if (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) {
        uint8_t buf[32000];
        const ssize_t n = ::recv(c.fd, buf, sizeof buf, 0);
        if (n <= 0) {
          closeClient(d, c, n == 0 ? "peer closed" : "receive error");
          continue;
        }
        size_t off = 0;
        while (off < static_cast<size_t>(n) && c.fd >= 0) {
          off += c.splitter.feed(buf + off, static_cast<size_t>(n) - off);
          if (c.splitter.failed()) {
            closeClient(d, c, "fault " + c.splitter.fault());
            break;
          }
          if (c.splitter.ready()) handleFrame(d, c, c.splitter.take());
        }
      }
    }
    std::erase_if(d.clients, [](const auto& c) { return c->fd < 0; });
  }
  for (auto& c : d.clients) closeClient(d, *c, "quit");
  return 0;
}
