#include "Lb/LbNet/CLbConnectionServer.h"

#include <new>

#include "Lb/LbNet/CLbSocket.h"
#include "Lb/LbUtils/LbErrorSink.h"
#include "Lb/LbUtils/LbUtilsHelpers.h"
#include "platform/Interlocked.h"
#include "platform/MessageQueue.h"

#define LB_SERVER_UNIT LB_UNIT_PATH_NET("CLbConnectionServer.cpp")

namespace {
// Registered when the server first starts; 0 until then (posts then fail and are answered).
uint32_t g_nRequestMessage = 0;
}  // namespace

STLbConnectionMessage::~STLbConnectionMessage() {
    if (sink) sink->Unreference();
    sink = nullptr;
    LbHeapFree(&data);
}

void STLbConnectionMessage::SetSink(ILbConnectionSink* newSink) {
    if (newSink) newSink->Reference();
    if (sink) sink->Unreference();
    sink = newSink;
}

CLbConnectionServer::CLbConnectionServer(int32_t bucketCount)
    : m_nThreadId(0), m_nPriority(0), m_nBucketCount(bucketCount), m_nLastConnectionId(0) {}

CLbConnectionServer::~CLbConnectionServer() = default;

uint32_t CLbConnectionServer::NewConnectionId() {
    return static_cast<uint32_t>(vplat::InterlockedIncrement(&m_nLastConnectionId));
}

void CLbConnectionServer::DiscardRequest(STLbConnectionMessage* request) {
    if (!request) return;
    try {
        if (request->socket != vplat::kInvalidSocket) {
            CLbSocket s(request->socket);
            s.Close();
            request->socket = vplat::kInvalidSocket;
        }
        if (request->sink) request->sink->OnClose(request->connectionId);
    }
    LB_CATCH_ALL(LB_SERVER_UNIT)
    delete request;
}

void CLbConnectionServer::PostRequest(STLbConnectionMessage* request) {
    uint32_t thread = m_nThreadId;
    if (thread != 0 && g_nRequestMessage != 0 &&
        vplat::PostThreadMessage(thread, g_nRequestMessage, 0, reinterpret_cast<intptr_t>(request))) {
        return;
    }
    DiscardRequest(request);
}

void CLbConnectionServer::Connect(uint32_t id, const CLbIpAddress& remote, ILbConnectionSink* sink) {
    if (!sink) return;
    try {
        auto* r = new (std::nothrow) STLbConnectionMessage;
        if (!r) return;
        r->kind = LB_CONFIG_CONNECTION_MESSAGE_CONNECT;
        r->connectionId = id;
        r->address.Assign(remote);
        r->SetSink(sink);
        PostRequest(r);
    }
    LB_CATCH_ALL(LB_SERVER_UNIT)
}

void CLbConnectionServer::Close(uint32_t id, int32_t closeValue) {
    try {
        auto* r = new (std::nothrow) STLbConnectionMessage;
        if (!r) return;
        r->kind = LB_CONFIG_CONNECTION_MESSAGE_CLOSE;
        r->connectionId = id;
        r->closeValue = closeValue;
        PostRequest(r);
    }
    LB_CATCH_ALL(LB_SERVER_UNIT)
}

void CLbConnectionServer::Write(uint32_t id, uint8_t* data, uint32_t length) {
    if (!data || length == 0) return;
    try {
        auto* r = new (std::nothrow) STLbConnectionMessage;
        if (!r) {
            LbHeapFree(&data);
            return;
        }
        r->kind = LB_CONFIG_CONNECTION_MESSAGE_WRITE;
        r->connectionId = id;
        r->data = data;
        r->length = length;
        PostRequest(r);
    }
    LB_CATCH_ALL(LB_SERVER_UNIT)
}

void CLbConnectionServer::CheckSendReady(uint32_t id) {
    try {
        auto* r = new (std::nothrow) STLbConnectionMessage;
        if (!r) return;
        r->kind = LB_CONFIG_CONNECTION_MESSAGE_CHECK_SEND_READY;
        r->connectionId = id;
        PostRequest(r);
    }
    LB_CATCH_ALL(LB_SERVER_UNIT)
}

void CLbConnectionServer::ListenPackets(uint32_t id, const CLbIpAddress& local, ILbConnectionSink* sink) {
    if (!sink) return;
    try {
        auto* r = new (std::nothrow) STLbConnectionMessage;
        if (!r) return;
        r->kind = LB_CONFIG_CONNECTION_MESSAGE_LISTEN_PACKETS;
        r->connectionId = id;
        r->address.Assign(local);
        r->SetSink(sink);
        PostRequest(r);
    }
    LB_CATCH_ALL(LB_SERVER_UNIT)
}

void CLbConnectionServer::WriteTo(uint32_t id, const CLbIpAddress& destination, uint8_t* data, uint32_t length) {
    if (!data || length == 0) return;
    try {
        auto* r = new (std::nothrow) STLbConnectionMessage;
        if (!r) {
            LbHeapFree(&data);
            return;
        }
        r->kind = LB_CONFIG_CONNECTION_MESSAGE_WRITE_TO;
        r->connectionId = id;
        r->secondAddress.Assign(destination);
        r->data = data;
        r->length = length;
        PostRequest(r);
    }
    LB_CATCH_ALL(LB_SERVER_UNIT)
}
