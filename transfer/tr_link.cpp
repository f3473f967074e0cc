/*
 * Connects the transport's hooks to callbacks that the application registers, and opens a
 * connection through an HTTP proxy. A query hook whose callback is not set answers false, and a
 * log message without one is dropped. Registrations write to common context and owner slots, so a
 * callback registered earlier receives the values of the latest registration that set them. What
 * the stop callback throws is kept while the transport aborts, until takeDeferredStop hands it
 * out.
 */
#include "tr_link.h"

#include "base64.h"

#include <cstdlib>

void _TRLink::_v_doSetLog(int kind, int level, const char* message, const char* detail)
{
    if (setLogCallback)
        setLogCallback(context2, kind, level, message, detail);
}

bool _TRLink::_v_doGetProxyDefault(std::string* host, std::string* port)
{
    return getProxyDefaultCallback && getProxyDefaultCallback(context2, owner, host, port);
}

bool _TRLink::_v_doGetNewLoginInfo(signed char isAutoProxy)
{
    return getNewLoginInfoCallback &&
           getNewLoginInfoCallback(context1, context2, owner, isAutoProxy != 0);
}

bool _TRLink::_SkipAbortProc(signed char)
{
    // The flags are tested before the callback, so once an exception was kept, the application is
    // not asked again while the abort lasts.
    if (abortRequested || stopped)
        return true;
    if (!stopRequested || !stopUploadCallback)
        return false;
    // An answer that throws cannot pass through the wait (on Windows an overlapped
    // operation is still pending there): it is kept, and the abort ends this wait and
    // every one after it, so the operation unwinds quickly to the facade that raises it.
    try {
        return stopUploadCallback(context1, context2, owner);
    } catch (...) {
        deferredStop = std::current_exception();
        Abort();
        return true;
    }
}

std::exception_ptr _TRLink::takeDeferredStop()
{
    std::exception_ptr taken = deferredStop;
    deferredStop = nullptr;
    return taken;
}

bool _TRLink::_v_doConnectToProxy(const char* host, unsigned short targetPort, signed char reconnect,
                                  unsigned long* status)
{
    // Credentials of any length are encoded whole.
    proxyAuthorization = base64Encode(proxyLogin + ":" + proxyPassword);
    // The order is the one on the wire: TCP connection to the proxy, CONNECT exchange, then TLS
    // inside the tunnel. A step that fails skips the rest.
    bool ok = _ConnectToServerLow(proxyHost.c_str(),
                                  static_cast<unsigned short>(std::atoi(proxyPort.c_str())),
                                  reconnect) &&
              _v_doInitConnectProxy(host, targetPort, status) && (!useSSL || _CreateSSL());
    // When the TCP connection itself failed, nothing here has written to status, so the callback
    // sees the caller's starting value.
    if (!ok && checkProxyErrorCallback)
        checkProxyErrorCallback(status);
    return ok;
}

void _TRLink::_SetStopUploadCallback(StopUploadCallback fn, const void* ctx1, const void* ctx2,
                                     const void* ownerObject)
{
    stopUploadCallback = fn;
    context1 = ctx1;
    context2 = ctx2;
    owner = ownerObject;
}

void _TRLink::_SetGetProxyDefaultCallBack(GetProxyDefaultCallback fn, const void* ctx,
                                          const void* ownerObject)
{
    getProxyDefaultCallback = fn;
    context2 = ctx;
    owner = ownerObject;
}

void _TRLink::_SetGetNewLoginInfoCallBack(GetNewLoginInfoCallback fn, const void* ctx1,
                                          const void* ctx2, const void* ownerObject)
{
    getNewLoginInfoCallback = fn;
    context1 = ctx1;
    context2 = ctx2;
    owner = ownerObject;
}

void _TRLink::_SetSetLogCallback(SetLogCallback fn, const void* ctx)
{
    setLogCallback = fn;
    context2 = ctx;
}
