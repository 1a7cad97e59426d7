// Small square PNG pictures in Base64 that the window tests and the development server show as
// avatars.
#pragma once

#include <string_view>

namespace velmora::testing::sample_pictures {

// 64 x 64, teal.
inline constexpr std::string_view teal_png =
    "iVBORw0KGgoAAAANSUhEUgAAAEAAAABACAIAAAAlC+aJAAACFklEQVR42tXP91oSUACG8e9KgFxAprJUFBAHdCVqaVa2"
    "TbPcLTNH25FWZnsvs/wbcCQgmuBKc5d2CZ5zuorved4L+L3QDPs0332abz7NkE875Nd+9WsH/brBgO5LQPc5sOfTiOzj"
    "SNyHUdn70fh3Y/FvZQlvxhNeq16NJ778kfhClvR8IumZTP80qH8S1A8EDQMhw+OQoT9k7A8bH4WND8N7H0zK+iaTeyOy"
    "+5Hknsi+7ilZ11RK57Ts3nTq3Z+pd2Rpt2fSbslMN6OmG1FTR9TcETO3x8xtMUvbLKj1llYxwKy3XBcDzHpLyyyo9daW"
    "OVDrrdfEALPe2jwHar2teR7UettVMcCst12ZB7U+/fICqPVqgFmffmkB1PqMi4ug1qsBZn1G0yKo9ZmNv0Ctz2xQA7x6"
    "OUCtt9cvgVpvr/s/QKtXA8x6e+0SqPVZNcug1mddUAO8ejlArc8+/xvU+uxqNcCrlwPUese5FVDrHVVigFnvqFwBtd5Z"
    "uQpqvfOsGGDWOytWQa13VayBWu86IwaY9a7Ta6DW55xaB7VeDTDrc06ug1rvPrEBar0aYNa7j4sBZr372Aao9bnlm6DW"
    "qwFmfe7RTVDr845sgVqvBpj1eYe3QK3PL/sDan3+ITXAq5cD1PqC0r+g1heUqAFevRyg1nsOboNa7zkgBpj1nuJtUOu9"
    "xTug1nuLxACz3lu4A2r9/sJ/u6yc2t+zue83AAAAAElFTkSuQmCC";
// 64 x 64, green.
inline constexpr std::string_view green_png =
    "iVBORw0KGgoAAAANSUhEUgAAAEAAAABACAIAAAAlC+aJAAAJVUlEQVR42t1aaXMUVRTtP+LKqihgQNAAYQ8YQoAYIqBs"
    "JYpSKgooRhAlBgQiIIJB0WFLMiHbZLJvZGVHERX3rSwsKausssp/4Ol75t68TGf85Je26laq6/Xr986599zzJjPt/X3i"
    "tr9O3v7nqTv+OHXnrdN3/Xb67l9Lh/1SOuynsuHfl434tnzk1+Ujv4yO+jw6+rOKez6tuOeTM/deOXPvpTNjLlaOOV95"
    "37nK+/qr7u+tur+naiyiu3psV/XYs9XjUgXuYg4n4yk8ixWwDlbDmlgZ62MX7IUdsS92BwYgAR6gAjYgBE6gBWYg9wz9"
    "74r+57LhP5YN/658xDflI7+KjvoiOvp6xehrDvQLsqXhNtCd1eM6qse114xHtA0VvNUhM10yZII1sbLRwI7YF7sDA5AA"
    "D1ABGzn8rhw8Q39T0f9QNgKzQf2Gk/irAejdVT5uAw18rTXjW2oeaEbUPtA0EGl2jXHcxZxW5UMyPpMAjatOKW5IKYAK"
    "2MjhpnLwgugHZKOJv6yCMejMN3G3KOLG2rSG2rR6iXhsQjB4C3MahRWewrNkwpq4NLAj9mUpgMTklMTBu+Uoh+hRMsxG"
    "+Zj4y5J4KLVPBGPQkUWkEzgaFHFdbEIsNqE2NhFRg6gbHDKOiMlM8mkgE6mJ0cAufdIb2PeyluK6cAA2lwOQe0H0FD2e"
    "8RXvJJ6CMejMN3ETcXXdxKq6ByslzljEJ9k1b2FOtfIhE9bEpYG9rBTAcEU5sCVcDt6/oKdsLPHQKwXDrMcl34Yb+Cri"
    "k6LxSeUSZfHJweAtzKkQVsYkpjSaVFQdTikop1QcPHgTPYe6d9FTNlQ8E58EnfkmbuArjU8+XT/5VP1DiJNDBW9hTqnw"
    "IRPWJIkGS8GuoJxcDl9qTwO591Nq9H6/imw08b7WKRhkjtCZbOIGxOMNDyMiDQ9/PBDpdh2Ru4iTyoRlIQ2sSVHV+xzS"
    "WArs3i1ySsXBwxnxDR0zNXoqPpF4BzoSabgJ+qOG9GON6R82pn/QOCUYGMfdj4RSxGFS6tDA+iwFuyIVB6C9IeeDR+nD"
    "a6/R7FX3LnrKhomHdqOadUInboI+2jilpHHK+01TjwwVGC+ROSRDJqTBakSlN1gKysnl0Kc9fZXeKs3goRBfyGlFvz+v"
    "ug+iZ6f6iXegHxPoRxX04aap7zVNO9Q07d1miwy7xjjuHlYyR1kThwZWLtf+HoKD9jTPB2AGcs+kT7/vV88Joq9wEh/R"
    "rBM6cQPiweaMA80Z+5sz3mmZHoz9cvegUCITo4HVIk4psFeQA30JCHk+sBk8E49Jn57Torp30UOvJ+of8hMvgiF05vuA"
    "gC5umb6vZfrelhl7EK2Do2UGxvfJHMw8IDQOKQ2shjWx8gnpiiQOjdLT9CVrBgrJo3guqXhwgsCDxTFTomfij2jWCZ24"
    "326dsbt15q7WmUUWbbPsGuO4izlkYjSwzhEtRSoOwNMq50OXNYMIyaPzmHgofTgxvAxuwK5NQl8i6JG8gwp9j0An7sK2"
    "WTsl3myb7QYHC4XPLqGxR2lgnUPCoSTAgT0dS3hrohlMSEDuWfpd8TSI39cIenQVdOmi92Wjid+r0N9S0G+0z369fQ5i"
    "++DgIO6SDObv0mqwFFjz8GAOp7WngaROmsEVEovgWfrpPDxuKZ5KcUx6jouesimWxO+WrBP6jvbZALqtfc5rHXMLOua+"
    "mohMXmAE49uEzA6lUSSiwjrFKieXA30pKueDCsk/pOlILIKXlH46D8VD6dNzjqnuDxl6TbxBf02Abu3IfKUz8+XOzC2d"
    "89zACMa3Ch/MNBosBVYr1jqwH7AjfYnNQCHRkdwieGhnN/10nhpJP8VzXBzzA9W9i75Q0L8uWS8Q6EC5uXPeps55L52d"
    "/+LgwAjGNwsTzCyQauBZrFCYxEH6ATtiX+xOIVXK5yU6klsEj+lHa7vpp/OUxgfE8754DrsWFSf6NwS9JD4BnbhfOPvI"
    "812PPJeILF5gBONkQhp4Cs/6jWEcpB+wC/bCjgNCUkdyi8CP3B481TUfN/2n5LjFSXlUpc+u3a3KIXqkc4tkndCBdUNX"
    "1rNdWc90L3ADIxuEDGlsEl1tVQ7UElZmT7MZfCFJEYDELYJrR16/fOyBv5r5uOq39FM8cD34BjovCT2SuvHsfEIH1vXd"
    "C57qzl6H6NHozsbIemFCGhulFEkcisSX9qmQ3CJYJ5gddcgHJG9AP+L9PLmijvrd9FM8cA/0HxT8qqJn4pFjQn+yJ3tt"
    "z8I1jN4cXmAE46TxrJaCHLDONunpnY6QrAjWCVE914ATaKkizz75mH7s5Io46rf0UzzbpWuhYyiBuQemp7sXrBPoq3tz"
    "VvXmPNG7yA2MYBx3Medp5bBRtIR1CsSXKCQrgnVCRFTEc81VEZB7PY7/mH6sfWk+pn5LP8WzWXRv6JFgZJrQV/QtWt63"
    "eJkGrjFCGmukFMbhRelpCsmKYJ1AO3JbmSoyL/LcBqD/BPVzUKzT1L/dF4+ffopngyhnnaBf2ZvzeN8iIM7vX7K0f0me"
    "H7l5co0RjOPuSuGA+eulHygkMaVEEdgJxWJHQ6oo5rSBZwbKBhjkP3L0mn520zpF/W76nxHdr5XcEz3gPtqfu+Rc7uJz"
    "jzJwjZGlymGVaAlP4Vm3CNvks0ah2JGpqEQONdeLEm0gZuolDuDaZAIRx3/wOd70Q/N5RdRv6YckVotyiD6334e+8Hxe"
    "tgauMZKrHDAT8590ioDVsCbtyFS03/GiSJBArRIIdnCwAeAMRUqgQPXzvKjf0g+V50vugRWgs84vnX8BkY+/uM4WDriL"
    "OSucImAFrEMVFSiBIseL3DYI9vFgAnWpCQxugC2OfuDx0DSSulzSD7UsFPTzLuTPufgYA9cYwTjuYs5yKYLfCY6KxE8H"
    "2gA7piRQ998S6EkQgDbQr0w/sg7cMy8um3FpGf7iGiMsQp6qiK38XxFISxAYOIPTlUBGgoCeADy/hEBWgoA2QJ7qZ76k"
    "H+inXl6Bv0IgXwnkJgj05iiBLCWQmSDQNksJZCiB9ASB+CQlkPa/qsD/owdC6kLhPgdCfxKH/rNQ6D+Nhv7/gdD/Rxb6"
    "/4lD/61E6L8XCv03c6H/bjT0306H/veB0P9CE/rfyEL/K2XofycO/S/1oX9XIvRvq4T+faHQv7EV+nfmQv/WYujfGw39"
    "m7uhf3c67G+v/wNYjYMIKi55pgAAAABJRU5ErkJggg==";

} // namespace velmora::testing::sample_pictures
