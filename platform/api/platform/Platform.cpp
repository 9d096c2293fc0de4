// The platform library's own translation unit; the facilities live beside it in linux/ and headless/.
