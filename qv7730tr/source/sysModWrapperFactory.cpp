// sysModWrapperFactory.cpp - the wrapper seam and its production factory.
#include "source/sysModWrapperFactory.h"

#include "pxiewrapper/cpxiesysmodwrapper.h"

#include <boost/make_shared.hpp>

#include <atomic>

namespace nQV7730TriggerRouter_14_1 {

namespace {
// One atomic pointer picks the wrapper maker; a swap reaches only routers constructed later, since
// each keeps the wrapper it got.
std::atomic<tSysModWrapperFactory> currentFactory{&makeSysModWrapper};
}

boost::shared_ptr<iPxieSysModWrapper> makeSysModWrapper(const std::string& chassisName,
                                                        tStatusRecord* status)
{
    boost::shared_ptr<cPxieSysModWrapper> wrapper = boost::make_shared<cPxieSysModWrapper>();
    // The returned pointer is non-null even when this records an error, so callers must check
    // status.
    wrapper->initialize(chassisName.c_str(), status);
    return wrapper;
}

void setSysModWrapperFactory(tSysModWrapperFactory factory)
{
    // Null is replaced before the store, so callers can invoke the loaded pointer unchecked.
    currentFactory.store(factory ? factory : &makeSysModWrapper);
}

tSysModWrapperFactory sysModWrapperFactory() { return currentFactory.load(); }

} // namespace nQV7730TriggerRouter_14_1
