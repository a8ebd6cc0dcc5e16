// Writes or reads a linked structure in segment 3, so that a writer and a
// reader of different word sizes (the 64-bit host, the 32-bit target under
// an emulator) can check that they lay out and translate it alike.
//
//   seg_probe write   take segment 3, publish the structure, exit without
//                     giving the segment up (the file keeps it)
//   seg_probe read    map segment 3 as a plain reader and verify every value;
//                     exit status 0 only when all of them match
#include <libve/shmem.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace {

constexpr uint32_t PROBE_VERSION = 0x9e0b;
constexpr uint32_t PROBE_MAGIC = 0x51a7c0de;
constexpr uint32_t PROBE_NODES = 40;
constexpr uint32_t PROBE_ARRAY = 300;

// At the start of the data area.
struct probe_root {
	uint32_t magic;
	uint32_t count;       // nodes in the chain
	ves_wptr first;       // first node
	ves_wptr array;       // uint32_t[array_len]
	uint32_t array_len;
	uint32_t pad;
	uint64_t check;       // sum of the nodes' values
};
static_assert(offsetof(probe_root, first) == 8);
static_assert(offsetof(probe_root, array) == 12);
static_assert(offsetof(probe_root, check) == 24);
static_assert(sizeof(probe_root) == 32);

struct probe_node {
	uint32_t index;
	ves_wptr next;        // 0 ends the chain
	uint64_t value;
	int8_t small;         // negative values tell signed from unsigned bytes
	uint8_t pad[7];
};
static_assert(offsetof(probe_node, next) == 4);
static_assert(offsetof(probe_node, value) == 8);
static_assert(offsetof(probe_node, small) == 16);
static_assert(sizeof(probe_node) == 24);

uint64_t node_value(uint32_t i)
{
	return i * 0x100000001ull + 7;
}

int8_t node_small(uint32_t i)
{
	return static_cast<int8_t>(-static_cast<int>(i % 100));
}

uint32_t array_value(uint32_t i)
{
	return i * i + 3;
}

int fail(const char *what, unsigned long detail)
{
	fprintf(stderr, "seg_probe: %s (%lu)\n", what, detail);
	return 1;
}

int probe_write(void)
{
	ves_shm_head *h = ves_shm_get(ves_shm_vlan, "seg_probe", VES_SHM_WRITE | VES_SHM_LOCKED);
	if (!h)
		return fail("cannot take segment 3", 0);
	auto *root = static_cast<probe_root *>(ves_shm_alloc(h, sizeof(probe_root)));
	if (!root)
		return fail("alloc root", 0);
	probe_node *nodes[PROBE_NODES];
	for (uint32_t i = 0; i < PROBE_NODES; i++) {
		// spacers of odd sizes, one of them large, move the nodes around
		// the window and past the first page
		if (!ves_shm_alloc(h, i == PROBE_NODES / 2 ? 100001 : i % 5 + 1))
			return fail("alloc spacer", i);
		nodes[i] = static_cast<probe_node *>(ves_shm_alloc(h, sizeof(probe_node)));
		if (!nodes[i])
			return fail("alloc node", i);
	}
	// linked last to first in allocation order, so the chain runs backwards
	// through the segment
	for (uint32_t i = 0; i < PROBE_NODES; i++) {
		probe_node *n = nodes[PROBE_NODES - 1 - i];
		n->index = i;
		n->value = node_value(i);
		n->small = node_small(i);
		n->next = i + 1 < PROBE_NODES ? ves_shm_wptr(h, nodes[PROBE_NODES - 2 - i]) : 0;
		root->check += n->value;
	}
	auto *array = static_cast<uint32_t *>(ves_shm_alloc(h, PROBE_ARRAY * sizeof(uint32_t)));
	if (!array)
		return fail("alloc array", 0);
	for (uint32_t i = 0; i < PROBE_ARRAY; i++)
		array[i] = array_value(i);
	root->magic = PROBE_MAGIC;
	root->count = PROBE_NODES;
	root->first = ves_shm_wptr(h, nodes[PROBE_NODES - 1]);
	root->array = ves_shm_wptr(h, array);
	root->array_len = PROBE_ARRAY;
	h->version = PROBE_VERSION;
	ves_shm_write(h, VES_SHM_WRITE_END);
	return 0;  // no ves_shm_put: the structure must outlive the writer
}

int probe_read(void)
{
	ves_shm_head *h = ves_shm_get(ves_shm_vlan, "", 0);
	if (!h)
		return fail("cannot map segment 3", 0);
	if (h->version != PROBE_VERSION)
		return fail("version", h->version);
	if (h->sequence & 1)
		return fail("write still in progress", h->sequence);
	if (!ves_shm_data(h, PROBE_VERSION))
		return fail("no data area", 0);
	auto *root = static_cast<const probe_root *>(
		ves_shm_follow_array(h, h->mapbase + h->data_off, sizeof(probe_root), 1));
	if (!root || root->magic != PROBE_MAGIC || root->count != PROBE_NODES)
		return fail("root", root ? root->magic : 0);

	uint64_t sum = 0;
	ves_wptr p = root->first;
	uint32_t i = 0;
	for (; p && i < PROBE_NODES; i++) {
		auto *n = static_cast<const probe_node *>(
			ves_shm_follow_array(h, p, sizeof(probe_node), 1));
		if (!n)
			return fail("node does not translate", i);
		if (n->index != i || n->value != node_value(i) || n->small != node_small(i))
			return fail("node contents", i);
		sum += n->value;
		p = n->next;
	}
	if (i != PROBE_NODES || p != 0)
		return fail("chain length", i);
	if (sum != root->check)
		return fail("check sum", static_cast<unsigned long>(sum));

	auto *array = static_cast<const uint32_t *>(
		ves_shm_follow_array(h, root->array, sizeof(uint32_t), root->array_len));
	if (!array || root->array_len != PROBE_ARRAY)
		return fail("array does not translate", root->array_len);
	for (uint32_t k = 0; k < PROBE_ARRAY; k++)
		if (array[k] != array_value(k))
			return fail("array contents", k);
	// one record past the array's end is outside what the writer wrote
	// into the file, so it must not translate as a whole
	if (ves_shm_follow_array(h, root->array, sizeof(uint32_t), root->array_len + 1))
		return fail("array past the file's end translates", 0);
	return 0;
}

}  // namespace

int main(int argc, char **argv)
{
	if (argc == 2 && !strcmp(argv[1], "write"))
		return probe_write();
	if (argc == 2 && !strcmp(argv[1], "read"))
		return probe_read();
	fprintf(stderr, "usage: seg_probe write|read\n");
	return 2;
}
