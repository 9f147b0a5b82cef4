// What the app puts in place of a few calls that PAPPL 1.3.1 makes from
// inside libpappl (to itself, libcups, libc and Avahi). The executable's own
// definitions come first in the dynamic link order, so those calls land in
// app/pappl_shims.cpp (app/pappl_binding checks that they do before the
// server listens); each stops one fault of that PAPPL release from
// reaching the machine, the process or the network:
//  - the host name stays PAPPL's own idea: /etc/hostname, sethostname() and
//    Avahi's host name are never changed, whatever papplSystemSetHostName
//    is given (PAPPL 1.3 rewrites all three);
//  - device browsing without a connection to D-Bus returns "no browser"
//    instead of aborting in Avahi's assertion on a NULL client;
//  - the _ipp._tcp record claims no TLS, and neither claims a certification;
//  - a printer made while the server runs has its printer-id at once;
//  - Set-Printer-Attributes sets printer-location and -organization(-al
//    unit), which PAPPL 1.3 took for geo-locations and dropped;
//  - printer-strings-uri is sent for requested-attributes "all" too;
//  - printer-strings-languages-supported comes from the driver's attributes,
//    not from a list PAPPL appends to the printer's on every request;
//  - local clients administer only as the app's owner (its user, root, the
//    admin group); PAPPL let every local user in;
//  - a printer takes a file: device only inside the owner's directory (one
//    from the state file is kept whatever its device: it prints once the
//    device is there);
//  - PAPPL's saver writes the state file into memory: the app puts it on
//    the disk whole (app/state_file);
//  - every document is spooled by the app (app/raster_spool: PAPPL's copy
//    waits for ever on a client that stops sending, and takes a full disk
//    for success), and job threads print one job at a time per printer:
//    PAPPL's check that a printer is idle is not locked;
//  - requested-attributes lists of absurd length cost what "all" costs;
//  - the `status` sub-command's line keeps its reasons apart from the date.
// Elsewhere: the web interface (who opens which page and sees which
// control, its Host, Origin and form token checks) is app/web_guard's;
// every IPP request passes app/ipp_gate (client text that would break the
// state file, app/request_text; strangers acting on others' jobs or the
// printer, app/job_access); every connection app/client_limits (a cap per
// address, a deadline for its request); the state file is app/state_file's;
// PNG is decoded by app/png_image.
#pragma once

#include <pappl/pappl.h>
#include <sys/types.h>

namespace vk208::app {

struct AdminPolicy {
  // An auth-service is configured: remote clients may administer after a
  // login over TLS (PAPPL checks it); local clients need none.
  bool remote_login = false;
  // Members of this group administer as the owner does (-1: none).
  gid_t admin_group = static_cast<gid_t>(-1);
};

// Set once by the system callback, before the server takes requests.
void setAdminPolicy(AdminPolicy policy);
const AdminPolicy& adminPolicy();
void setSystem(pappl_system_t* system);

// Loopback or the domain socket.
bool isLocalClient(pappl_client_t* client);

// A local client run by the app's own user, root or a member of the admin
// group: the peer's credentials on the domain socket, the kernel's record
// of the client's established socket on loopback (app/peer_identity.h).
bool isLocalOwner(pappl_client_t* client);

// A client that may change the system or a printer: the owner here, or a
// remote client logged in through the PAM service over TLS.
bool mayAdminister(pappl_client_t* client);

}  // namespace vk208::app
