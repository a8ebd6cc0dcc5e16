// The sequence protocol across two processes: a writer rewrites a
// self-checking block as fast as it can while the reader takes snapshots.
// Every snapshot the protocol accepts must be whole; a torn one (words of
// two generations) means an ordering or parity fault.
#include <libve/shmem.h>

#include "child.h"
#include "ve_test.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <ctime>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr uint32_t VERSION = 0x5eb;
constexpr int WORDS = 1024;  // a 4 KiB block, every word = the generation

long now_ms(void)
{
	struct timespec ts;
	clock_gettime(CLOCK_MONOTONIC, &ts);
	return ts.tv_sec * 1000L + ts.tv_nsec / 1000000L;
}

TEST(SequenceLock, AcceptedSnapshotsAreNeverTorn)
{
	std::string dir = ve_test_private_dir();
	// Removes a segment file left in the private directory, so the writer below starts without an
	// earlier one.
	unlink((dir + "/ves-shmem-1").c_str());

	pid_t writer = start_child([] {
		ves_shm_head *h = ves_shm_get(ves_shm_rtu, "stress", VES_SHM_WRITE | VES_SHM_LOCKED);
		if (!h)
			return 1;
		// volatile keeps the compiler from merging or dropping the per-word stores between the
		// begin and end calls.
		volatile uint32_t *block = static_cast<uint32_t *>(ves_shm_alloc(h, WORDS * 4));
		if (!block)
			return 2;
		h->version = VERSION;
		ves_shm_write(h, VES_SHM_WRITE_END);
		// The writer runs for one second of monotonic time, bracketing each generation with
		// WRITE_BEGIN and WRITE_END so that readers can tell a rewrite was under way.
		long end = now_ms() + 1000;
		for (uint32_t gen = 1; now_ms() < end; gen++) {
			ves_shm_write(h, VES_SHM_WRITE_BEGIN);
			for (int i = 0; i < WORDS; i++)
				block[i] = gen;
			ves_shm_write(h, VES_SHM_WRITE_END);
		}
		ves_shm_put(h);
		return 0;
	});
	ASSERT_GT(writer, 0);

	ves_shm_head *h = nullptr;
	long give_up = now_ms() + 10000;
	// Polls every millisecond for up to ten seconds until get_and_check reports 0, which it does
	// only once the writer has published version and data.
	while (ves_shm_get_and_check(ves_shm_rtu, &h) != 0 && now_ms() < give_up)
		usleep(1000);
	ASSERT_NE(h, nullptr);
	// The data area is handed out only when the published version equals VERSION.
	const uint32_t *block = static_cast<const uint32_t *>(ves_shm_data(h, VERSION));
	ASSERT_NE(block, nullptr);

	static uint32_t copy[WORDS];
	long accepted = 0, rejected = 0, torn = 0, generations_seen = 0;
	uint32_t last_gen = 0;
	int status = -1;
	bool writer_done = false;
	// Keeps reading until the writer has exited and at least one snapshot was accepted; after the
	// writer ends nothing moves, so a stable snapshot is then always possible.
	while (!writer_done || accepted == 0) {
		if (!writer_done && waitpid(writer, &status, WNOHANG) == writer)
			writer_done = true;
		// A snapshot is judged only after copying: seqretry is non-zero when start was odd or the
		// counter moved meanwhile.
		unsigned int start = ves_shm_seqbegin(h);
		memcpy(copy, block, sizeof copy);
		if (ves_shm_seqretry(h, start)) {
			rejected++;
			continue;
		}
		accepted++;
		// Any word that differs from word 0 means the copy mixed two generations; only the first
		// three are reported, to keep output short.
		for (int i = 1; i < WORDS; i++) {
			if (copy[i] != copy[0]) {
				if (torn++ < 3)
					ADD_FAILURE() << "torn snapshot: word 0 = " << copy[0] << ", word " << i
						      << " = " << copy[i];
				break;
			}
		}
		// Counts changes of generation, recorded as a measure of how often the reader saw a new
		// write.
		if (copy[0] != last_gen) {
			generations_seen++;
			last_gen = copy[0];
		}
		// Safety exit fifteen seconds after the reader began waiting; the ASSERT on writer_done
		// then fails the test.
		if (now_ms() > give_up + 5000)
			break;
	}
	ASSERT_TRUE(writer_done);
	EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "writer failed: " << status;
	EXPECT_EQ(torn, 0);
	EXPECT_GT(accepted, 0);
	RecordProperty("accepted", static_cast<int>(accepted));
	RecordProperty("rejected", static_cast<int>(rejected));
	RecordProperty("generations", static_cast<int>(generations_seen));
	ves_shm_put(h);
}

}  // namespace
