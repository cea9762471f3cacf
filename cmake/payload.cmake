# ostrel_add_payload(<target> <payload_dir> [DEPENDS targets...])
# Packs every file below <payload_dir> into payload records and links them
# into <target> as RCDATA resources.
function(ostrel_add_payload target payload_dir)
endfunction()
