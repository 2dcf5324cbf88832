// cpxiesysmodwrapper.cpp - placeholder binding: no system-module library is reached yet.
#include "pxiewrapper/cpxiesysmodwrapper.h"

namespace nQV7730TriggerRouter_14_1 {

namespace {
constexpr char thisFile[] = "pxiewrapper\\cpxiesysmodwrapper";
constexpr uint32_t lineNotBound = 0;
constexpr char emptyText[] = "";
} // namespace

void cPxieSysModWrapper::initialize(const char*, tStatusRecord* status)
{
    setStatus(status, QV7730TR_ERROR_INVALID_PARAMETER, componentName, thisFile, 77);
}

void cPxieSysModWrapper::refuse(tStatusRecord* status)
{
    setStatus(status, QV7730TR_ERROR_NOT_BOUND, componentName, thisFile, lineNotBound);
}

void cPxieSysModWrapper::getManufacturer(const char** text, tStatusRecord* status)
{
    if (!holdsError(status))
        *text = emptyText;
}
void cPxieSysModWrapper::getModel(const char** text, tStatusRecord* status)
{
    getManufacturer(text, status);
}
void cPxieSysModWrapper::getModuleId1(const char** text, tStatusRecord* status)
{
    getManufacturer(text, status);
}
void cPxieSysModWrapper::getModuleId2(const char** text, tStatusRecord* status)
{
    getManufacturer(text, status);
}
void cPxieSysModWrapper::readChassisEepromCharacter(std::string*, tStatusRecord* status)
{
    refuse(status);
}
void cPxieSysModWrapper::getTextInformation(int32_t, std::string*, tStatusRecord* status)
{
    refuse(status);
}
void cPxieSysModWrapper::getNumericInformation(int32_t, void*, tStatusRecord* status)
{
    refuse(status);
}
void cPxieSysModWrapper::readChassisEeprom(uint8_t*, tStatusRecord* status) { refuse(status); }
void cPxieSysModWrapper::acquireBus(tStatusRecord*) {}
void cPxieSysModWrapper::releaseBus(tStatusRecord*) {}
void cPxieSysModWrapper::quickCommandWrite(uint8_t, tStatusRecord* status) { refuse(status); }
void cPxieSysModWrapper::quickCommandRead(uint8_t, tStatusRecord* status) { refuse(status); }
void cPxieSysModWrapper::sendByte(uint8_t, uint8_t, int32_t, tStatusRecord* status)
{
    refuse(status);
}
void cPxieSysModWrapper::receiveByte(uint8_t, int32_t, uint8_t*, tStatusRecord* status)
{
    refuse(status);
}
void cPxieSysModWrapper::writeByte(uint8_t, uint8_t, uint8_t, int32_t, tStatusRecord* status)
{
    refuse(status);
}
void cPxieSysModWrapper::readByte(uint8_t, uint8_t, int32_t, uint8_t*, tStatusRecord* status)
{
    refuse(status);
}
void cPxieSysModWrapper::writeWord(uint8_t, uint8_t, uint16_t, int32_t, tStatusRecord* status)
{
    refuse(status);
}
void cPxieSysModWrapper::readWord(uint8_t, uint8_t, int32_t, uint16_t*, tStatusRecord* status)
{
    refuse(status);
}
void cPxieSysModWrapper::processCall(uint8_t, uint8_t, uint16_t, int32_t, uint16_t*,
                                     tStatusRecord* status)
{
    refuse(status);
}
void cPxieSysModWrapper::blockWrite(uint8_t, uint8_t, uint8_t, const uint8_t*, int32_t,
                                    tStatusRecord* status)
{
    refuse(status);
}
void cPxieSysModWrapper::blockReadText(uint8_t, uint8_t, int32_t, std::string*,
                                       tStatusRecord* status)
{
    refuse(status);
}
void cPxieSysModWrapper::blockRead(uint8_t, uint8_t, int32_t, uint32_t*, uint8_t*,
                                   tStatusRecord* status)
{
    refuse(status);
}

} // namespace nQV7730TriggerRouter_14_1
