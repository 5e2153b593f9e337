namespace OrvFFT {}
