// Scenario files of the switch stand-in: the switch to show, as text.
//
// Line based; '#' starts a comment; tokens are separated by blanks; later
// lines add to or override earlier ones:
//
//   hal nports 18                    ports in the HAL port table
//   temp 45.50 41.25 38.00 39.75     fpga pll psl psr, degrees C (stored x256)
//   instances 18                     instance records published
//   inst 17 state 6 mode_on 1        keys: state mode_on port_idx timeout
//   slave 1 mac 02:4a:7c:31:eb:40 veon 1 unfinished 0 invalid 0 countdown 4
//   slave 2 id 00:11:22:33:44:55:66:77 countdown 0x100000004
//
// A slave line appends one slave to that instance's array. Integers are
// decimal or 0x hex, with an optional minus sign where negative values make
// sense. scn_load / scn_parse fill a plain record; nothing is allocated.
#pragma once

#include <cstddef>
#include <cstdint>

// Bounds of what a scenario can describe. The published records must fit
// the 512 KiB segment with room to spare: 128 instances are 152 KiB, 1024
// slaves (with a timer record each) 80 KiB.
constexpr int SCN_MAX_INSTANCES = 128;
constexpr int SCN_MAX_SLAVES = 1024;

struct scn_slave {
	int inst;           // instance whose array it belongs to
	uint8_t id[8];      // clock identity
	int32_t veon;
	int8_t unfinished;
	int32_t invalid;
	uint64_t countdown;
};

struct scn_instance {
	int32_t state;
	int32_t mode_on;
	int32_t port_idx;
	uint8_t timeout;    // tavro_slave_ReceiptTimeout
};

struct scn_scenario {
	int32_t nports;                 // HAL port table size
	int32_t temp[4];                // fpga pll psl psr, degrees C x256
	int ninstances;                 // instance records published
	scn_instance inst[SCN_MAX_INSTANCES];
	int nslaves;
	scn_slave slaves[SCN_MAX_SLAVES];  // in line order
};

// The built-in defaults: 18 ports, 18 instances (state Listening, mode_on 0,
// port_idx = index, timeout 5), no slaves, temperatures 45.50 41.25 38.00
// 39.75.
void scn_defaults(struct scn_scenario *scn);

// Apply the text of a scenario on top of *scn. 0, or -1 with a message
// "<origin>:<line>: <what>" in err (errsize bytes).
int scn_parse(struct scn_scenario *scn, const char *text, const char *origin, char *err,
	      size_t errsize);

// scn_defaults, then the file at path. 0, or -1 with a message in err.
int scn_load(struct scn_scenario *scn, const char *path, char *err, size_t errsize);

// Slaves of instance inst, in array order: fills idx (up to max entries) with
// indices into scn->slaves and returns how many there are.
int scn_slaves_of(const struct scn_scenario *scn, int inst, int *idx, int max);
