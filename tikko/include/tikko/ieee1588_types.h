// IEEE 1588 scalar types, value records, message records and data sets as the
// PTP daemon keeps them in its shared-memory segment.
//
// These records are a binary format: the 32-bit little-endian ARM layout,
// whatever the word size of the program that includes this header. Every
// field has a fixed width, every gap is a named padding member, 64-bit
// quantities that the daemon splits into two words are records of two
// 32-bit words (so they are only 4-byte aligned), and enumerations such as
// Boolean are stored as 4-byte integers, never as compiler enums. Every
// offset and size is checked at compile time below.
#pragma once

#include <cstddef>
#include <cstdint>

#include <libve/shmem.h>

// Scalars. The 4-bit types take a whole byte each. Plain char is unsigned on
// the target, so the signed byte is spelled int8_t.
typedef uint8_t Octet;
typedef uint8_t UInteger8;
typedef uint8_t Enumeration8;
typedef uint8_t Enumeration4;
typedef uint8_t UInteger4;
typedef uint8_t Nibble;
typedef int8_t Integer8;
typedef int16_t Integer16;
typedef uint16_t UInteger16;
typedef int32_t Integer32;
typedef uint32_t UInteger32;

// A 4-byte enumeration in the records: FALSE = 0, TRUE = 1.
typedef int32_t Boolean;
#ifndef FALSE
constexpr Boolean FALSE = 0;
#endif
#ifndef TRUE
constexpr Boolean TRUE = 1;
#endif

// Split integers: value = msb * 2^32 + lsb. Two words, 4-byte aligned.
struct UInteger48 {
	uint32_t lsb;
	uint16_t msb;
	uint8_t pad_6[2];
};
static_assert(offsetof(UInteger48, lsb) == 0);
static_assert(offsetof(UInteger48, msb) == 4);
static_assert(offsetof(UInteger48, pad_6) == 6);
static_assert(sizeof(UInteger48) == 8 && alignof(UInteger48) == 4);

struct Integer64 {
	uint32_t lsb;
	int32_t msb;
};
static_assert(offsetof(Integer64, lsb) == 0);
static_assert(offsetof(Integer64, msb) == 4);
static_assert(sizeof(Integer64) == 8 && alignof(Integer64) == 4);

struct UInteger64 {
	uint32_t lsb;
	uint32_t msb;
};
static_assert(offsetof(UInteger64, lsb) == 0);
static_assert(offsetof(UInteger64, msb) == 4);
static_assert(sizeof(UInteger64) == 8 && alignof(UInteger64) == 4);

// A delay in scaled picoseconds.
struct FixedDelta {
	UInteger64 scaledPicoseconds;
};
static_assert(offsetof(FixedDelta, scaledPicoseconds) == 0);
static_assert(sizeof(FixedDelta) == 8 && alignof(FixedDelta) == 4);

struct TimeInternal {
	Integer32 seconds;
	Integer32 nanoseconds;
	Integer32 phase;
	int32_t correct;
	int32_t raw_ahead;
};
static_assert(offsetof(TimeInternal, seconds) == 0);
static_assert(offsetof(TimeInternal, nanoseconds) == 4);
static_assert(offsetof(TimeInternal, phase) == 8);
static_assert(offsetof(TimeInternal, correct) == 12);
static_assert(offsetof(TimeInternal, raw_ahead) == 16);
static_assert(sizeof(TimeInternal) == 20 && alignof(TimeInternal) == 4);

struct Timestamp {
	UInteger48 secondsField;
	UInteger32 nanosecondsField;
};
static_assert(offsetof(Timestamp, secondsField) == 0);
static_assert(offsetof(Timestamp, nanosecondsField) == 8);
static_assert(sizeof(Timestamp) == 12 && alignof(Timestamp) == 4);

// A clock identity. A 48-bit MAC address m0..m5 maps to m0 m1 m2 ff fe m3 m4
// m5: bytes 3 and 4 are not part of the address.
struct ClockIdentity {
	Octet id[8];
};
static_assert(offsetof(ClockIdentity, id) == 0);
static_assert(sizeof(ClockIdentity) == 8 && alignof(ClockIdentity) == 1);

struct PortIdentity {
	ClockIdentity clockIdentity;
	UInteger16 portNumber;
};
static_assert(offsetof(PortIdentity, clockIdentity) == 0);
static_assert(offsetof(PortIdentity, portNumber) == 8);
static_assert(sizeof(PortIdentity) == 10 && alignof(PortIdentity) == 2);

struct ClockQuality {
	UInteger8 clockClass;
	Enumeration8 clockAccuracy;
	UInteger16 offsetScaledLogVariance;
};
static_assert(offsetof(ClockQuality, clockClass) == 0);
static_assert(offsetof(ClockQuality, clockAccuracy) == 1);
static_assert(offsetof(ClockQuality, offsetScaledLogVariance) == 2);
static_assert(sizeof(ClockQuality) == 4 && alignof(ClockQuality) == 2);

// The common message header, one field per member in host byte order,
// preceded by the daemon's own slave-presence word and target port.
struct MsgHeader {
	int32_t is_slave_present;
	PortIdentity targetPortIdentity_SP;
	Nibble transportSpecific;
	Enumeration4 messageType;
	UInteger4 versionPTP;
	uint8_t pad_17;
	UInteger16 messageLength;
	UInteger8 domainNumber;
	Octet flagField[2];
	uint8_t pad_23;
	Integer64 correctionfield;
	PortIdentity sourcePortIdentity;
	UInteger16 sequenceId;
	UInteger8 controlField;
	Integer8 logMessageInterval;
	uint8_t pad_46[2];
};
static_assert(offsetof(MsgHeader, is_slave_present) == 0);
static_assert(offsetof(MsgHeader, targetPortIdentity_SP) == 4);
static_assert(offsetof(MsgHeader, transportSpecific) == 14);
static_assert(offsetof(MsgHeader, messageType) == 15);
static_assert(offsetof(MsgHeader, versionPTP) == 16);
static_assert(offsetof(MsgHeader, pad_17) == 17);
static_assert(offsetof(MsgHeader, messageLength) == 18);
static_assert(offsetof(MsgHeader, domainNumber) == 20);
static_assert(offsetof(MsgHeader, flagField) == 21);
static_assert(offsetof(MsgHeader, pad_23) == 23);
static_assert(offsetof(MsgHeader, correctionfield) == 24);
static_assert(offsetof(MsgHeader, sourcePortIdentity) == 32);
static_assert(offsetof(MsgHeader, sequenceId) == 42);
static_assert(offsetof(MsgHeader, controlField) == 44);
static_assert(offsetof(MsgHeader, logMessageInterval) == 45);
static_assert(offsetof(MsgHeader, pad_46) == 46);
static_assert(sizeof(MsgHeader) == 48 && alignof(MsgHeader) == 4);

// Announce message body, then a word of the protocol extension.
struct MsgAnnounce {
	Timestamp originTimestamp;
	Integer16 currentUtcOffset;
	UInteger8 grandmasterPriority1;
	uint8_t pad_15;
	ClockQuality grandmasterClockQuality;
	UInteger8 grandmasterPriority2;
	ClockIdentity grandmasterIdentity;
	uint8_t pad_29;
	UInteger16 stepsRemoved;
	Enumeration8 timeSource;
	uint8_t pad_33[3];
	uint32_t ext_specific;
};
static_assert(offsetof(MsgAnnounce, originTimestamp) == 0);
static_assert(offsetof(MsgAnnounce, currentUtcOffset) == 12);
static_assert(offsetof(MsgAnnounce, grandmasterPriority1) == 14);
static_assert(offsetof(MsgAnnounce, pad_15) == 15);
static_assert(offsetof(MsgAnnounce, grandmasterClockQuality) == 16);
static_assert(offsetof(MsgAnnounce, grandmasterPriority2) == 20);
static_assert(offsetof(MsgAnnounce, grandmasterIdentity) == 21);
static_assert(offsetof(MsgAnnounce, pad_29) == 29);
static_assert(offsetof(MsgAnnounce, stepsRemoved) == 30);
static_assert(offsetof(MsgAnnounce, timeSource) == 32);
static_assert(offsetof(MsgAnnounce, pad_33) == 33);
static_assert(offsetof(MsgAnnounce, ext_specific) == 36);
static_assert(sizeof(MsgAnnounce) == 40 && alignof(MsgAnnounce) == 4);

// Data sets. Boolean members take 4 bytes each.
struct DSDefault {
	Boolean twoStepFlag;
	ClockIdentity clockIdentity;
	UInteger16 numberPorts;
	ClockQuality clockQuality;
	UInteger8 priority1;
	UInteger8 priority2;
	UInteger8 domainNumber;
	uint8_t pad_21[3];
	Boolean slaveOnly;
};
static_assert(offsetof(DSDefault, twoStepFlag) == 0);
static_assert(offsetof(DSDefault, clockIdentity) == 4);
static_assert(offsetof(DSDefault, numberPorts) == 12);
static_assert(offsetof(DSDefault, clockQuality) == 14);
static_assert(offsetof(DSDefault, priority1) == 18);
static_assert(offsetof(DSDefault, priority2) == 19);
static_assert(offsetof(DSDefault, domainNumber) == 20);
static_assert(offsetof(DSDefault, pad_21) == 21);
static_assert(offsetof(DSDefault, slaveOnly) == 24);
static_assert(sizeof(DSDefault) == 28 && alignof(DSDefault) == 4);

struct DSCurrent {
	UInteger16 stepsRemoved;
	uint8_t pad_2[2];
	TimeInternal offsetFromMaster;
	TimeInternal meanPathDelay;
	UInteger16 primarySlavePortNumber;
	uint8_t pad_46[2];
};
static_assert(offsetof(DSCurrent, stepsRemoved) == 0);
static_assert(offsetof(DSCurrent, pad_2) == 2);
static_assert(offsetof(DSCurrent, offsetFromMaster) == 4);
static_assert(offsetof(DSCurrent, meanPathDelay) == 24);
static_assert(offsetof(DSCurrent, primarySlavePortNumber) == 44);
static_assert(offsetof(DSCurrent, pad_46) == 46);
static_assert(sizeof(DSCurrent) == 48 && alignof(DSCurrent) == 4);

struct DSParent {
	PortIdentity parentPortIdentity;
	UInteger16 observedParentOffsetScaledLogVariance;
	Integer32 observedParentClockPhaseChangeRate;
	ClockIdentity grandmasterIdentity;
	ClockQuality grandmasterClockQuality;
	UInteger8 grandmasterPriority1;
	UInteger8 grandmasterPriority2;
	uint8_t pad_30[2];
};
static_assert(offsetof(DSParent, parentPortIdentity) == 0);
static_assert(offsetof(DSParent, observedParentOffsetScaledLogVariance) == 10);
static_assert(offsetof(DSParent, observedParentClockPhaseChangeRate) == 12);
static_assert(offsetof(DSParent, grandmasterIdentity) == 16);
static_assert(offsetof(DSParent, grandmasterClockQuality) == 24);
static_assert(offsetof(DSParent, grandmasterPriority1) == 28);
static_assert(offsetof(DSParent, grandmasterPriority2) == 29);
static_assert(offsetof(DSParent, pad_30) == 30);
static_assert(sizeof(DSParent) == 32 && alignof(DSParent) == 4);

struct DSPort {
	PortIdentity portIdentity;
	Integer8 logMinDelayReqInterval;
	Integer8 logAnnounceInterval;
	UInteger8 announceReceiptTimeout;
	Integer8 logSyncInterval;
	UInteger4 versionNumber;
	uint8_t pad_15;
	ves_wptr ext_dsport;  // the protocol extension's port data, untyped
};
static_assert(offsetof(DSPort, portIdentity) == 0);
static_assert(offsetof(DSPort, logMinDelayReqInterval) == 10);
static_assert(offsetof(DSPort, logAnnounceInterval) == 11);
static_assert(offsetof(DSPort, announceReceiptTimeout) == 12);
static_assert(offsetof(DSPort, logSyncInterval) == 13);
static_assert(offsetof(DSPort, versionNumber) == 14);
static_assert(offsetof(DSPort, pad_15) == 15);
static_assert(offsetof(DSPort, ext_dsport) == 16);
static_assert(sizeof(DSPort) == 20 && alignof(DSPort) == 4);

struct DSTimeProperties {
	Integer16 currentUtcOffset;
	uint8_t pad_2[2];
	Boolean currentUtcOffsetValid;
	Boolean leap59;
	Boolean leap61;
	Boolean timeTraceable;
	Boolean frequencyTraceable;
	Boolean ptpTimescale;
	Enumeration8 timeSource;
	uint8_t pad_29[3];
};
static_assert(offsetof(DSTimeProperties, currentUtcOffset) == 0);
static_assert(offsetof(DSTimeProperties, pad_2) == 2);
static_assert(offsetof(DSTimeProperties, currentUtcOffsetValid) == 4);
static_assert(offsetof(DSTimeProperties, leap59) == 8);
static_assert(offsetof(DSTimeProperties, leap61) == 12);
static_assert(offsetof(DSTimeProperties, timeTraceable) == 16);
static_assert(offsetof(DSTimeProperties, frequencyTraceable) == 20);
static_assert(offsetof(DSTimeProperties, ptpTimescale) == 24);
static_assert(offsetof(DSTimeProperties, timeSource) == 28);
static_assert(offsetof(DSTimeProperties, pad_29) == 29);
static_assert(sizeof(DSTimeProperties) == 32 && alignof(DSTimeProperties) == 4);
