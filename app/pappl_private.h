// The functions of PAPPL 1.3.1 that are not part of its public API and that
// the app calls or replaces, declared as libpappl.so.1 defines them (its
// headers keep them private). app/pappl_binding checks at start-up that each
// is there, and that the replacements are the ones libpappl calls.
#pragma once

#include <pappl/pappl.h>

#include <cstdio>

extern "C" {

// Called by the app.

// PAPPL's own JPEG filter: the driver runs it after checking the image
// itself (app/driver.cpp). Its error paths end (libjpeg's errors come back
// once, to a cleanup that does not call libjpeg again); what it cannot
// survive is checked before it runs.
bool _papplJobFilterJPEG(pappl_job_t* job, pappl_device_t* device, void* data);
// The network (dnssd:, socket:, snmp:) and USB schemes: PAPPL adds them only
// together with its own file: scheme, when none is there, and the app
// defines its own (app/file_device.cpp).
void _papplDeviceAddNetworkSchemes(void);
void _papplDeviceAddUSBScheme(void);
// Copies a job's attributes into the client's response, the job locked
// (app/raster_spool.cpp answers Print-Job and Send-Document itself).
void _papplJobCopyAttributesNoLock(pappl_job_t* job, pappl_client_t* client, cups_array_t* ra);
// Queues a job's spooled document (app/raster_spool.cpp).
void _papplJobSubmitFile(pappl_job_t* job, const char* filename);
// Sets a job's state as PAPPL's own job code does (app/raster_spool.cpp,
// app/system.cpp).
void _papplJobSetState(pappl_job_t* job, ipp_jstate_t state);
// Tells the main loop that the state is to be saved (app/state_file.cpp).
void _papplSystemConfigChanged(pappl_system_t* system);
// Starts the printer's next pending job (app/system.cpp).
void _papplPrinterCheckJobs(pappl_printer_t* printer);

// Replaced by the app: libpappl calls these through its PLT, and the
// executable's definitions stand in front of its own.

// A connection's thread, its end, one HTTP request and one IPP message
// (app/client_limits.cpp).
void* _papplClientRun(pappl_client_t* client);
void _papplClientDelete(pappl_client_t* client);
bool _papplClientProcessHTTP(pappl_client_t* client);
bool _papplClientProcessIPP(pappl_client_t* client);
// The dispatchers of system, printer and job operations (app/ipp_gate.cpp).
void _papplSystemProcessIPP(pappl_client_t* client);
void _papplPrinterProcessIPP(pappl_client_t* client);
void _papplJobProcessIPP(pappl_client_t* client);
// A job's making, its document's copy and its thread; the printer's home
// page (app/pappl_shims.cpp).
pappl_job_t* _papplJobCreate(pappl_printer_t* printer, int job_id, const char* username, const char* format,
                             const char* job_name, ipp_t* attrs);
void _papplJobCopyDocumentData(pappl_client_t* client, pappl_job_t* job);
void* _papplJobProcess(pappl_job_t* job);
void _papplPrinterWebHome(pappl_client_t* client, pappl_printer_t* printer);
// Loads PAPPL's built-in strings into a new system (app/pappl_l10n.cpp).
void _papplLocLoadAll(pappl_system_t* system);

}  // extern "C"
