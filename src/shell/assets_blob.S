    .section .rodata
    .global tillora_assets_blob
    .balign 16
tillora_assets_blob:
    .incbin ASSETS_BLOB
    .byte 0
    .section .note.GNU-stack,"",@progbits
