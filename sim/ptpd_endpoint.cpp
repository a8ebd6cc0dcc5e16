// RPC endpoint "ptpd" of the PTP daemon stand-in. See ptpd_endpoint.h.
//
// The listening socket comes from the RPC library's server link; connected
// clients are kept in that link's fd table. One request is one receive and
// one reply is one send: the protocol has no framing, so a client sends its
// next request only after it has the reply to the previous one.
#include "sim/ptpd_endpoint.h"

#include <sys/socket.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "ptpd_exports.h"
#include "sim/ptp_role.h"
#include "vorc-rpc/vorc-int.h"

namespace {

const struct sim_options *ep_opt;
struct vorc_ch *ep_ch;
int ep_log = -1;

// "<nbytes> <lower-case hex of all bytes>\n", in one write so that lines of
// a file shared with other writers stay whole.
void ep_log_request(const uint8_t *buf, int n)
{
	if (ep_log < 0)
		return;
	char line[16 + 2 * sizeof(vorc_req_packet) + 2];
	int len = snprintf(line, sizeof line, "%d ", n);
	for (int k = 0; k < n; k++)
		len += snprintf(line + len, sizeof line - len, "%02x", buf[k]);
	line[len++] = '\n';
	if (write(ep_log, line, (size_t)len) < 0)
		sim_msg("cannot write the request log: %s", strerror(errno));
}

// The answer of an unfaulted endpoint: "cmd" with command 1 removes a slave;
// other commands and malformed argument lists answer -1; other procedures
// are unknown (remote ENOENT).
size_t ep_dispatch(const vorc_req_packet *req, int n, vorc_rep_packet *rep)
{
	if (memchr(req->name, '\0', sizeof req->name) && !strcmp(req->name, __tavro_rpcdef_cmd.name)) {
		int32_t result = -1;
		if (n >= (int)(sizeof req->name + 3 * sizeof(uint32_t)) &&
		    (int32_t)req->args[0] == PTPD_CMD_REMOVE_SLAVE)
			result = ptp_sim_remove_slave((int32_t)req->args[2], (int32_t)req->args[1]);
		rep->type = VORC_ARG_INT;
		memcpy(rep->val, &result, sizeof result);
		return 4 + sizeof result;
	}
	int32_t e = ENOENT;
	rep->type = vorc_arg(VORC_ATYPE_ERROR, 4);
	memcpy(rep->val, &e, sizeof e);
	return 4 + sizeof e;
}

// -1 when the client is to be dropped.
int ep_request(int fd)
{
	vorc_req_packet req;
	memset(&req, 0, sizeof req);
	ssize_t n = recv(fd, &req, sizeof req, 0);
	if (n <= 0)
		return -1;
	ep_log_request((const uint8_t *)&req, (int)n);
	if (ep_opt->rpc_no_reply)
		return 0;

	vorc_rep_packet rep;
	memset(&rep, 0, sizeof rep);
	size_t len;
	if (ep_opt->rpc_error_set) {
		int32_t e = ep_opt->rpc_error;
		rep.type = vorc_arg(VORC_ATYPE_ERROR, 4);
		memcpy(rep.val, &e, sizeof e);
		len = 8;
	} else if (ep_opt->rpc_short) {
		rep.type = VORC_ARG_INT;
		len = 4;
	} else if (ep_opt->rpc_wrong_type) {
		rep.type = vorc_arg(VORC_ATYPE_INT64, 8);
		len = 4 + 8;
	} else {
		len = ep_dispatch(&req, (int)n, &rep);
	}
	if (ep_opt->rpc_delay_ms > 0) {
		sim_sleep_ms(ep_opt->rpc_delay_ms);
		if (sim_stop)
			return 0;
	}
	if (send(fd, &rep, len, MSG_NOSIGNAL) < 0)
		return -1;
	return 0;
}

void ep_accept(struct vorc_link *link)
{
	int fd = accept4(link->ch.fd, nullptr, nullptr, SOCK_CLOEXEC);
	if (fd < 0)
		return;
	for (int k = 0; k < VORC_MAX_CLIENTS; k++) {
		if (link->fd[k] < 0) {
			link->fd[k] = fd;
			return;
		}
	}
	close(fd);  // table full
}

void ep_drop(struct vorc_link *link, int fd)
{
	for (int k = 0; k < VORC_MAX_CLIENTS; k++)
		if (link->fd[k] == fd)
			link->fd[k] = -1;
	close(fd);
}

}  // namespace

int ptpd_ep_open(const struct sim_options *opt)
{
	ep_opt = opt;
	if (opt->rpc_log) {
		ep_log = open(opt->rpc_log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
		if (ep_log < 0)
			return -1;
	}
	ep_ch = __vorc_link_create(PTPD_RPC_NAME, VORC_FLAG_SERVER);
	return ep_ch ? 0 : -1;
}

int ptpd_ep_pollfds(struct pollfd *fds, int max)
{
	struct vorc_link *link = vorc_get_link(ep_ch);
	int n = 0;
	if (n < max)
		fds[n++] = {link->ch.fd, POLLIN, 0};
	for (int k = 0; k < VORC_MAX_CLIENTS && n < max; k++)
		if (link->fd[k] >= 0)
			fds[n++] = {link->fd[k], POLLIN, 0};
	return n;
}

void ptpd_ep_serve(const struct pollfd *fds, int n)
{
	struct vorc_link *link = vorc_get_link(ep_ch);
	for (int k = 0; k < n && !sim_stop; k++) {
		if (!fds[k].revents)
			continue;
		if (fds[k].fd == link->ch.fd)
			ep_accept(link);
		else if ((fds[k].revents & (POLLIN | POLLHUP | POLLERR)) && ep_request(fds[k].fd) < 0)
			ep_drop(link, fds[k].fd);
	}
}

void ptpd_ep_close(void)
{
	struct vorc_link *link = vorc_get_link(ep_ch);
	for (int k = 0; k < VORC_MAX_CLIENTS; k++)
		if (link->fd[k] >= 0)
			ep_drop(link, link->fd[k]);
	// the socket file goes with the endpoint: a later client finds no
	// endpoint rather than a refused connection
	unlink(link->addr.sun_path);
	vorc_close(ep_ch);
	ep_ch = nullptr;
	if (ep_log >= 0)
		close(ep_log);
	ep_log = -1;
}
