module example.com/csidh

go 1.19
