// Resource ids of devsink: its settings dialog (template 101) and the controls in it. Included
// by devsink.rc, the dialog's code and its tests; plain #defines, which the resource compiler
// and the stand-in's script reader both understand.
#pragma once

#define IDD_SETTINGS 101
#define IDC_DEVICE_LIST 1000
#define IDC_BUFFER_SLIDER 1001
#define IDC_BUFFER_LABEL 1002
#define IDC_PRIORITY_SLIDER 1003
#define IDC_PRIORITY_LABEL 1004
#define IDC_MAX_BLOCKS_SLIDER 1005
#define IDC_MAX_BLOCKS_LABEL 1006
#define IDC_MAX_BLOCK_SIZE_SLIDER 1007
#define IDC_MAX_BLOCK_SIZE_LABEL 1008
#define IDC_SET_DEFAULTS 1009
#define IDC_MIN_BLOCK_SIZE_SLIDER 1010
#define IDC_MIN_BLOCK_SIZE_LABEL 1011
#define IDC_STATISTICS 1012
#define IDC_RESET_STATISTICS 1013
#define IDC_VOLUME_ENABLE 1015
#define IDC_REVERSE_BALANCE 1016
#define IDC_ALT_SETTING_MODE 1017
