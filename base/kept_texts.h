// Texts the service writes that read as mistakes but are kept exactly as they
// are, on purpose: clients, log viewers and the desktop application's
// support staff match on them, so correcting one would break them. Every such
// text is here, so nobody "fixes" one by accident; all other texts are
// written where they are used.
#ifndef VLQZ_BASE_KEPT_TEXTS_H_
#define VLQZ_BASE_KEPT_TEXTS_H_

namespace vlqz::kept {

// Log label of a resource route's answer status ("Response" misspelt).
inline constexpr char kResponseStatusLabel[] = "Reposnse.status";
// Answer to a second stored-query pipeline on one request ("requests").
inline constexpr char kPipelineReentered[] = "Asynchronous requets not supported";
// Log label of a failed trigger pass. Nothing sleeps: the next forced pass
// simply comes about a minute later (after 121 quiet check ticks).
inline constexpr char kTriggerPassFailedLabel[] = "http error - sleeping for a minute";
// Settings keys of a listener's "Server<n>" section ("Preferred").
inline constexpr char kPreferedServerKey[] = "PreferedServer";
inline constexpr char kPreferedAliasKey[] = "PreferedAlias";

}  // namespace vlqz::kept

#endif  // VLQZ_BASE_KEPT_TEXTS_H_
