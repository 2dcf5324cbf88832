// sysModWrapperFactory.h - the one seam through which a router gets its system-module
// wrapper: the binding in production, a fake in tests. Never exported.
#pragma once

#include "pxiewrapper/iPxieSysModWrapper.h"

#include <boost/shared_ptr.hpp>

#include <string>

namespace nQV7730TriggerRouter_14_1 {

/// Makes a wrapper bound to the chassis named chassisName, recording failures into status. May
/// throw std::bad_alloc, which the router's construction records.
using tSysModWrapperFactory = boost::shared_ptr<iPxieSysModWrapper> (*)(
    const std::string& chassisName, tStatusRecord* status);

/// The production factory: make_shared of the binding, then its initialize.
boost::shared_ptr<iPxieSysModWrapper> makeSysModWrapper(const std::string& chassisName,
                                                        tStatusRecord* status);

/// The factory routers use from now on; null restores the production one. Set it while no
/// chassis is being opened.
void setSysModWrapperFactory(tSysModWrapperFactory factory);

/// The factory in use.
tSysModWrapperFactory sysModWrapperFactory();

} // namespace nQV7730TriggerRouter_14_1
