// Start-up wiring between the billing and case-management libraries.
//
// Neither library links the other: billing reaches case management's
// mirrored files through billing/xbsync.h caseMgmtPartners(), case
// management reaches billing's through casemgmt/vlpartners.h
// vlBillingPartners(). This library links both, so it fills the two tables;
// the program calls linkBillingAndCaseMgmt once at start-up, before any
// mirrored file is opened.
//
// Main thread only.
#pragma once

namespace vr {

void linkBillingAndCaseMgmt();
// Empties both tables again (no partner on either side).
void unlinkBillingAndCaseMgmt();

}  // namespace vr
