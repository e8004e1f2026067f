// The resource ids of the leveller's settings dialog: template 104 and its controls. Included
// by bandride.rc, the dialog's code and its tests. Only #define lines and comments, which every
// resource reader understands (so no include guard: an identical second definition is allowed).
#define IDD_LEVELLER 104
#define IDC_RANGE_12DB 1013
#define IDC_RANGE_18DB 1014
#define IDC_RANGE_24DB 1015
#define IDC_SPEED_VERY_SOFT 1016
#define IDC_SPEED_SOFT 1017
#define IDC_SPEED_MEDIUM 1018
#define IDC_SPEED_HARD 1019
#define IDC_BASS_FLAT 1022
#define IDC_BASS_3DB 1023
#define IDC_BASS_6DB 1024
#define IDC_LEVELLER_OK 270
#define IDC_LEVELLER_CANCEL 526
#define IDC_LEVELLER_APPLY 782
