// Attachment to the peer daemons' segments, the HAL snapshot, and the control
// channel to the PTP daemon.
//
// Every pointer found in a segment is a writer-space address; it is turned
// into an address of ours with ves_shm_follow_array, which also checks that
// the whole record or table lies inside the mapping and inside what the
// segment file holds (pages past the file's end are not backed: touching
// them would kill the tool).
#include "tavro_mon.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include <libve/ves-msg.h>

struct ves_shm_head *hal_head;
struct hal_port_state *hal_ports;
int hal_nports_local;
struct hal_temp_sensors *temp_sensors;
struct hal_port_state hal_ports_local_copy[HAL_MAX_PORTS];
struct hal_temp_sensors temp_sensors_local;
struct ves_shm_head *tikko_head;
struct tikko_globals *tikko_glbs;
struct ve_servo_state *tikko_servo;
struct vorc_ch *ptp_ch;

namespace {
constexpr int READ_HAL_CHECKED_COPIES = 100;
// The peers may still be starting: this many attempts, one second apart.
constexpr int ATTACH_ATTEMPTS = 11;

// The data header at data_off, or null when data_off puts it outside the
// segment. data_off is the writer's word, normally 64.
void *data_header(const struct ves_shm_head *head, uint32_t size)
{
	uint32_t off = head->data_off;
	if (off >= VES_SHM_MAP_SIZE)
		return nullptr;
	return ves_shm_follow_array(head, head->mapbase + off, size, 1);
}

// Attaches segment id of the peer called who ("HAL", "TIKKO") and returns
// its data header of size bytes. Running out of attempts ends the process
// with -1 (255); a layout version other than version, or a data header
// outside the segment, with 1.
void *attach(enum ves_shm_name id, struct ves_shm_head **head, const char *who,
	     uint32_t version, uint32_t size)
{
	for (int attempts = 1;; attempts++) {
		int r = ves_shm_get_and_check(id, head);
		if (r == 0)
			break;
		if (r == 1)
			ves_msg_error("Unable to open %s's shm !\n", who);
		else
			ves_msg_error("Unable to read %s's version!\n", who);
		if (attempts >= ATTACH_ATTEMPTS)
			exit(-1);
		sleep(1);
	}
	if ((*head)->version != version) {
		ves_msg_error("Unknown %s's shm version %i (known is %i)\n", who,
			      (int)(*head)->version, (int)version);
		exit(1);
	}
	void *hdr = data_header(*head, size);
	if (!hdr) {
		ves_msg_error("Invalid data offset %u in %s's shmem\n", (*head)->data_off, who);
		exit(1);
	}
	return hdr;
}
}  // namespace

void init_shm(void)
{
	struct hal_shmem_header *hal_hdr = (struct hal_shmem_header *)attach(
		ves_shm_hal, &hal_head, "HAL", HAL_SHMEM_VERSION, sizeof(struct hal_shmem_header));
	hal_nports_local = hal_hdr->nports;
	if (hal_nports_local > HAL_MAX_PORTS) {
		ves_msg_error("Too many ports reported by HAL. %d vs %d supported\n",
			      hal_nports_local, HAL_MAX_PORTS);
		exit(1);
	}
	if (hal_nports_local < 0) {
		ves_msg_error("Invalid number of ports reported by HAL: %d\n", hal_nports_local);
		exit(1);
	}
	hal_ports = (struct hal_port_state *)ves_shm_follow_array(
		hal_head, hal_hdr->ports, HAL_PORT_STATE_STRIDE, hal_nports_local);
	if (!hal_ports) {
		ves_msg_error("Unable to follow hal_ports pointer in HAL's shmem\n");
		exit(1);
	}
	temp_sensors = &hal_hdr->temp;

	tikko_glbs = (struct tikko_globals *)attach(ves_shm_ptp, &tikko_head, "TIKKO",
						    TIKKO_SHMEM_VERSION,
						    sizeof(struct tikko_globals));
	tikko_servo = (struct ve_servo_state *)ves_shm_follow_array(
		tikko_head, tikko_glbs->global_ext_data, sizeof(struct ve_servo_state), 1);
	if (!tikko_servo) {
		ves_msg_error("Cannot follow tikko_servo in shmem.\n");
		exit(1);
	}
	tikko_connect_vorc();
}

struct tikko_instance *tavro_instance_table(void)
{
	struct tikko_instance *t = (struct tikko_instance *)ves_shm_follow_array(
		tikko_head, tikko_glbs->tikko_instances, TIKKO_INSTANCE_STRIDE,
		TIKKO_N_INSTANCES_READ);
	if (!t) {
		ves_msg_error("Cannot follow tikko_instances in shmem.\n");
		exit(1);
	}
	return t;
}

int read_hal(void)
{
	for (int copies = 1;; copies++) {
		unsigned start = ves_shm_seqbegin(hal_head);
		memcpy(hal_ports_local_copy, hal_ports,
		       (size_t)hal_nports_local * HAL_PORT_STATE_STRIDE);
		memcpy(&temp_sensors_local, temp_sensors, sizeof temp_sensors_local);
		if (copies > READ_HAL_CHECKED_COPIES)
			return -1;
		if (!ves_shm_seqretry(hal_head, start))
			return 0;
		usleep(1000);
	}
}

void tikko_connect_vorc(void)
{
	if (ptp_ch)
		vorc_close(ptp_ch);
	ptp_ch = vorc_client_create("ptpd", 0);
	if (!ptp_ch) {
		ves_msg_error("Can't establish VEIPC connection to the PTP daemon!\n");
		exit(1);
	}
}

struct BcSlave *tavro_slave_array(const struct tikko_instance *inst, int n)
{
	if (n <= 0)
		return nullptr;
	return (struct BcSlave *)ves_shm_follow_array(tikko_head, inst->bc_slave,
						      TIKKO_BC_SLAVE_STRIDE, (uint32_t)n);
}
